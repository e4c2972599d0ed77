#include "core/headlesslines.h"

#include "device/serialtransport.h"

namespace TOVLensController {

std::string NoDeviceLine(const SearchResult& result, const std::vector<int>& ratesTried) {
    std::string at;
    if (result.givenBaud != -1) {
        at = " at " + std::to_string(result.givenBaud) + " baud";
    } else if (!ratesTried.empty()) {
        at = " at ";
        for (std::size_t i = 0; i < ratesTried.size(); ++i) at += (i ? ", " : "") + std::to_string(ratesTried[i]);
        at += " baud";
    }
    // Nothing came back: the one thing a silent port, a wrong rate and an
    // adapter that is off have in common.
    if (result.reason.empty())
        return "no device: nothing answered on " + (result.givenPort.empty() ? "any serial port" : result.givenPort) +
               at;
    // A reason without a port is about the search as a whole (no port
    // given, every port refused).
    std::string line =
        "no device: " + (result.givenPort.empty() ? std::string() : result.givenPort + at + ": ") + result.reason;
    if (result.reason == OpenFailureReason(SerialTransport::OpenFailure::PermissionDenied))
        line += "; run  sudo usermod -aG dialout $USER  and log in again";
    return line;
}

}  // namespace TOVLensController
