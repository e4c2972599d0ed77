#pragma once
// The simulated adapter's firmware: command framing, modes, identification
// and everything that answers on the serial line. It knows nothing about
// file descriptors; the runner feeds it bytes and collects what it sends,
// with time passed in explicitly so that it can be driven in-process.
#include <cstdint>
#include <deque>
#include <string>

namespace tovsim {

class SimAdapter {
public:
  SimAdapter();

  // Bytes received from the client at time `nowUs` (monotonic microseconds).
  void OnBytes(const char* data, std::size_t n, int64_t nowUs);
  // Runs timed behaviour (delayed answers, reports) up to `nowUs`.
  void Tick(int64_t nowUs);
  // Bytes that are due for sending at `nowUs`, in order.
  std::string TakeOutput(int64_t nowUs);
  // Earliest time at which Tick or TakeOutput has something to do; -1 for none.
  int64_t NextWakeUs() const;

  int BaudRate() const { return m_baud; }

private:
  void OnLine(const std::string& line, int64_t nowUs);
  void SendLine(const std::string& text, int64_t nowUs);

  struct Pending {
    int64_t dueUs;
    std::string bytes;
  };
  std::deque<Pending> m_out;
  std::string m_rx;
  int m_baud = 115200;
};

}  // namespace tovsim
