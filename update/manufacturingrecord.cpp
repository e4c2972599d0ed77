/*
 * Turns an upload's result into one comma-separated text, and that text into the tab-separated
 * line for the log file.
 */
#include "update/manufacturingrecord.h"

#include <algorithm>

std::string ManufacturingTimeText(const QDateTime& time) {
    return time.toString(QStringLiteral("M/d/yyyy h:mm:ss AP")).toStdString();
}

std::string ManufacturingRecordText(const ManufacturingRecord& record) {
    std::string joined;
    // Nothing marks where one argument ends, so "-p" and "3" come out as "-p3".
    for (const auto& a : record.arguments) joined += a;
    return "Time: " + ManufacturingTimeText(record.time) + ",Serial #: " + record.serialNumber +
           ",Port:" + record.port + ",XModem Error Code: " + std::to_string(record.uploadCode) +
           ",XModem Error Count: " + std::to_string(record.refusedBlocks) + ",Command Line: " + joined;
}

std::string ManufacturingLogLine(std::string_view recordText) {
    std::string line(recordText);
    std::replace(line.begin(), line.end(), ',', '\t');
    return line;
}
