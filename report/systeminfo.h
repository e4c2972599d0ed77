#pragma once
// The computer's information lines of a report, on Linux: the distribution
// from os-release, the kernel from uname, the processor from /proc/cpuinfo,
// the memory from /proc/meminfo, the machine's maker and model and its
// firmware from /sys/class/dmi/id where they can be read, and the Qt version.
// Reading (ReadSystemSources) and formatting (SystemInformationLines) are
// apart so that the lines can be tested from fixed texts.
#include <QString>

namespace report {

// The raw texts as the system gives them; empty when not readable.
struct SystemSources {
    QString osRelease;  // the os-release file
    QString kernelName, kernelRelease, kernelVersion, machine;
    QString cpuInfo;  // /proc/cpuinfo
    QString memInfo;  // /proc/meminfo
    QString sysVendor, productName, productVersion;
    QString biosVendor, biosVersion, biosDate;
    QString qtRuntimeVersion, qtBuildVersion;
};

SystemSources ReadSystemSources();

// The value of `key` in an os-release text: quotes removed and the shell
// escapes of a quoted value undone; empty when absent.
QString OsReleaseValue(const QString& text, const QString& key);

// Each line: a padded label, the trimmed value and CR LF; a value that is
// missing or empty leaves its line out.
QString SystemInformationLines(const SystemSources& sources);

// SystemInformationLines of this computer.
QString GatherSystemInformation();

}  // namespace report
