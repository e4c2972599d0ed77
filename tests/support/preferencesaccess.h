#pragma once
// Opens the main window's preferences dialog from its menu, lets a test work
// on it while it runs modally, and closes it with OK or Cancel. The dialog
// is closed also when the test's part fails half-way.
#include <QAction>
#include <QTest>
#include <QTimer>

#include <functional>

#include "tests/support/formaccess.h"
#include "ui/customcontrols.h"
#include "ui/form/mainform.h"
#include "ui/preferencesform.h"

inline bool WithPreferences(TOVLensController::MainForm& f,
                            const std::function<void(TOVLensController::PreferencesForm&)>& edit, bool ok) {
    bool ran = false;
    QTimer::singleShot(0, &f, [&] {
        TOVLensController::PreferencesForm* form = f.OpenPreferencesForm();
        if (!form) return;
        ran = true;
        edit(*form);
        Control<CustomButton>(*form, ok ? "btnOK" : "btnCancel")->click();
        if (form->isVisible()) form->reject();
    });
    Control<QAction>(f, "preferencesToolStripMenuItem")->trigger();
    return ran;
}

// Selects a shortcut button of the dialog and presses the key it gets.
inline void AssignKey(TOVLensController::PreferencesForm& d, const char* button, Qt::Key key,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    auto* b = Control<CustomButton>(d, button);
    QTest::mouseClick(b, Qt::LeftButton);
    QTest::keyClick(b, key, modifiers);
}
