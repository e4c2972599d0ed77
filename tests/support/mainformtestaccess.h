#pragma once
// The one way tests change the window's own state: what they arrange before
// the behaviour under test, without playing the whole exchange that leads
// there. Reading goes through the window's public accessors.
#include <QCoreApplication>
#include <QDateTime>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "device/serialcomms.h"
#include "device/serialtransport.h"
#include "ui/form/mainform.h"

namespace TOVLensController {

struct MainFormTestAccess {
    // As if the last dated line of the debug log had been written at `when`.
    static void SetLastLogTime(MainForm& f, const QDateTime& when) { f.Core().Logs().MarkDatedLine(when); }
    // The size past which the debug log moves aside, for a log opened after this.
    static void SetDebugLogSizeLimit(MainForm& f, std::uintmax_t bytes) { f.Core().Logs().SetDebugSizeLimit(bytes); }
    // A key of the settings dictionary, as the preferences would change it.
    static void ChangeAppSetting(MainForm& f, const QString& key, const QString& value) {
        f.Core().ChangeSetting(key, value);
    }
    // Takes the settings from the store again and applies them, as the
    // window does when the preferences dialog closes.
    static void ReapplySettings(MainForm& f) {
        f.Core().LoadSettings();
        f.TestSettings();
    }
    // What identification of a newer-platform adapter records.
    static void SetShowZoom(MainForm& f, bool show) { f.m_showZoom = show; }
    // Gives the window an engine on `transport`, wired as start-up wires its own.
    static void ReplaceEngine(MainForm& f, std::unique_ptr<SerialTransport> transport) {
        f.m_core->ReplaceEngine(std::move(transport), [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    }
};

}  // namespace TOVLensController
