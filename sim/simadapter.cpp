#include "sim/simadapter.h"

namespace tovsim {

SimAdapter::SimAdapter() = default;

void SimAdapter::OnBytes(const char* data, std::size_t n, int64_t nowUs) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == '\r') {
      // A CR ends a command; a CR on an empty buffer is how the host clears
      // partial input, so it is not a command of its own.
      if (!m_rx.empty()) OnLine(m_rx, nowUs);
      m_rx.clear();
    } else if (c == '\n') {
      continue;
    } else if (m_rx.size() < 256) {
      m_rx.push_back(c);
    }
  }
}

void SimAdapter::Tick(int64_t) {}

std::string SimAdapter::TakeOutput(int64_t nowUs) {
  std::string out;
  while (!m_out.empty() && m_out.front().dueUs <= nowUs) {
    out += m_out.front().bytes;
    m_out.pop_front();
  }
  return out;
}

int64_t SimAdapter::NextWakeUs() const { return m_out.empty() ? -1 : m_out.front().dueUs; }

void SimAdapter::SendLine(const std::string& text, int64_t nowUs) { m_out.push_back({nowUs, text + "\r"}); }

void SimAdapter::OnLine(const std::string& line, int64_t nowUs) {
  if (line == "vs") SendLine("s:C2v18", nowUs);
}

}  // namespace tovsim
