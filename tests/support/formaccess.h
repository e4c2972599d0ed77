#pragma once
// The main window's controls are private; a test finds one by the object
// name that is its field's name ("txtPort", "grpFunctions",
// "configureDeviceToolStripMenuItem") and fails loudly when there is none.
#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

template <class T>
T* Control(const QObject& form, const char* name) {
    T* control = form.findChild<T*>(QLatin1String(name));
    if (!control) throw std::logic_error(std::string("the window has no control named ") + name);
    return control;
}
