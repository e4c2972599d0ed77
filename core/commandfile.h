#pragma once
// The command-file batch ("comfile"), used in manufacturing: every line of
// the file is a command line of its own, run as one device search with its
// actions, and every line's result is posted where the operator looks (the
// manufacturing status window, or stderr without a window).
#include <QString>

#include <string>
#include <vector>

namespace TOVLensController {

class CommandFileSteps {
public:
    virtual ~CommandFileSteps() = default;
    // One line's search with its actions; its result text.
    virtual std::string Search(const std::vector<std::string>& args) = 0;
    virtual void ClosePort() = 0;
    virtual void Post(const QString& text) = 0;
    virtual void Log(const std::string& text, int level) = 0;
    // True when the batch must end before the next line (a close, a signal).
    virtual bool StopRequested() const = 0;
    // After each line (the window's events, the manufacturing log's flush).
    virtual void AfterLine() {}
};

// A line's arguments: split at every blank, as the command line of a search.
// A carriage return left by a file written with CR LF line ends is not part
// of the last argument.
std::vector<std::string> ArgumentsOfLine(QString line);

// Runs the file at `path`. A file that cannot be read ends the batch with its
// reason posted (the operator is looking there, not at a log).
void RunCommandFile(const QString& path, CommandFileSteps& steps);

}  // namespace TOVLensController
