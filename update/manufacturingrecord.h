#pragma once
// The manufacturing log's record: one line for each library upload that the
// command line makes while the log is open, which the manufacturing station's
// command-file batch also posts to its status window. The record is built
// with commas between its labelled fields; the log file has a tab wherever
// the record has a comma, inside the values too.
#include <QDateTime>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ManufacturingRecord {
    QDateTime time;                      // when the upload and its message, if any, had ended
    std::string serialNumber;            // the adapter's answer to "sn 1", asked before the upload
    std::string port;                    // the serial port in use
    int32_t uploadCode = 0;              // the upload's result code, 0 for success
    int refusedBlocks = 0;               // how often the adapter refused a block
    std::vector<std::string> arguments;  // the whole command line
};

// "Time: <date and time>,Serial #: <serial>,Port:<port>,XModem Error Code:
// <code>,XModem Error Count: <count>,Command Line: <arguments joined without
// separators>".
std::string ManufacturingRecordText(const ManufacturingRecord& record);

// The local date and time as the record writes it: the short date, then the
// long time ("1/4/2027 3:05:09 PM").
std::string ManufacturingTimeText(const QDateTime& time);

// The record as the log file has it: every comma a tab.
std::string ManufacturingLogLine(std::string_view recordText);
