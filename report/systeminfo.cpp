#include "report/systeminfo.h"

#include <QFile>
#include <QStringList>
#include <QtGlobal>

#include <sys/utsname.h>

#include <cmath>

#include "report/reportbody.h"

namespace report {

namespace {

QString ReadText(const QString& path) {
    QFile file(path);
    // Files under /proc and /sys report no size: read to the end.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QString DmiValue(const char* name) {
    return ReadText(QStringLiteral("/sys/class/dmi/id/") + QLatin1String(name)).trimmed();
}

// The value of the first "key : value" line of a /proc text with that key.
QString ProcField(const QString& text, const QString& key) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        if (line.left(colon).trimmed() == key) return line.mid(colon + 1).trimmed();
    }
    return {};
}

int CountProcKey(const QString& text, const QString& key) {
    int n = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon >= 0 && line.left(colon).trimmed() == key) ++n;
    }
    return n;
}

QString Joined(std::initializer_list<QString> parts) {
    QStringList present;
    for (const QString& p : parts)
        if (!p.trimmed().isEmpty()) present.append(p.trimmed());
    return present.join(QLatin1Char(' '));
}

void AddLine(QString& out, const QString& label, const QString& value) {
    const QString v = value.trimmed();
    if (!v.isEmpty()) out += Label(label) + v + QStringLiteral("\r\n");
}

}  // namespace

QString OsReleaseValue(const QString& text, const QString& key) {
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(key + QLatin1Char('='))) continue;
        QString v = line.mid(key.size() + 1);
        if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
            v.back() == v.front()) {
            const bool doubleQuoted = v.front() == QLatin1Char('"');
            v = v.mid(1, v.size() - 2);
            if (doubleQuoted) {
                QString out;
                for (qsizetype i = 0; i < v.size(); ++i) {
                    if (v.at(i) == QLatin1Char('\\') && i + 1 < v.size() &&
                        QStringLiteral("\"\\$`").contains(v.at(i + 1)))
                        ++i;
                    out += v.at(i);
                }
                v = out;
            }
        }
        return v;
    }
    return {};
}

SystemSources ReadSystemSources() {
    SystemSources s;
    s.osRelease = ReadText(QStringLiteral("/etc/os-release"));
    if (s.osRelease.isEmpty()) s.osRelease = ReadText(QStringLiteral("/usr/lib/os-release"));
    struct utsname u {};
    if (uname(&u) == 0) {
        s.kernelName = QString::fromLocal8Bit(u.sysname);
        s.kernelRelease = QString::fromLocal8Bit(u.release);
        s.kernelVersion = QString::fromLocal8Bit(u.version);
        s.machine = QString::fromLocal8Bit(u.machine);
    }
    s.cpuInfo = ReadText(QStringLiteral("/proc/cpuinfo"));
    s.memInfo = ReadText(QStringLiteral("/proc/meminfo"));
    s.sysVendor = DmiValue("sys_vendor");
    s.productName = DmiValue("product_name");
    s.productVersion = DmiValue("product_version");
    s.biosVendor = DmiValue("bios_vendor");
    s.biosVersion = DmiValue("bios_version");
    s.biosDate = DmiValue("bios_date");
    s.qtRuntimeVersion = QString::fromLatin1(qVersion());
    s.qtBuildVersion = QStringLiteral(QT_VERSION_STR);
    return s;
}

QString SystemInformationLines(const SystemSources& s) {
    QString out;
    QString osName = OsReleaseValue(s.osRelease, QStringLiteral("PRETTY_NAME"));
    if (osName.trimmed().isEmpty()) osName = OsReleaseValue(s.osRelease, QStringLiteral("NAME"));
    AddLine(out, QStringLiteral("OS Name"), osName);
    QString osVersion = OsReleaseValue(s.osRelease, QStringLiteral("VERSION"));
    if (osVersion.trimmed().isEmpty()) osVersion = OsReleaseValue(s.osRelease, QStringLiteral("VERSION_ID"));
    AddLine(out, QStringLiteral("OS Version"), osVersion);
    AddLine(out, QStringLiteral("Kernel"), Joined({s.kernelName, s.kernelRelease}));
    AddLine(out, QStringLiteral("Kernel Build"), s.kernelVersion);
    AddLine(out, QStringLiteral("System Type"), s.machine);
    AddLine(out, QStringLiteral("Machine Vendor"), s.sysVendor);
    AddLine(out, QStringLiteral("Machine Model"), Joined({s.productName, s.productVersion}));
    AddLine(out, QStringLiteral("System BIOS"), Joined({s.biosVendor, s.biosVersion, s.biosDate}));
    AddLine(out, QStringLiteral("CPU Model"), ProcField(s.cpuInfo, QStringLiteral("model name")));
    AddLine(out, QStringLiteral("CPU Vendor"), ProcField(s.cpuInfo, QStringLiteral("vendor_id")));
    const int cpus = CountProcKey(s.cpuInfo, QStringLiteral("processor"));
    if (cpus > 0) AddLine(out, QStringLiteral("CPU Count"), QString::number(cpus));
    bool ok = false;
    const double mhz = ProcField(s.cpuInfo, QStringLiteral("cpu MHz")).toDouble(&ok);
    if (ok && std::lround(mhz) > 0)
        AddLine(out, QStringLiteral("CPU Frequency"), QString::number(std::lround(mhz)) + QStringLiteral("MHz"));
    // "MemTotal:       16318440 kB"
    const QString memTotal = ProcField(s.memInfo, QStringLiteral("MemTotal"));
    const long long kb = memTotal.section(QLatin1Char(' '), 0, 0).toLongLong(&ok);
    if (ok && kb > 0)
        AddLine(out, QStringLiteral("Memory"), QString::number((kb + 512) / 1024) + QStringLiteral(" MB"));
    QString qt = s.qtRuntimeVersion;
    if (!s.qtBuildVersion.isEmpty() && s.qtBuildVersion != s.qtRuntimeVersion)
        qt += QStringLiteral(" (built with ") + s.qtBuildVersion + QLatin1Char(')');
    AddLine(out, QStringLiteral("Qt Version"), qt);
    return out;
}

QString GatherSystemInformation() { return SystemInformationLines(ReadSystemSources()); }

}  // namespace report
