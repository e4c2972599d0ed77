#pragma once

// Push button, check box and radio button with the program's own look.
//
// They are the Qt buttons underneath (text, enabled, visible, checkable,
// auto-exclusive radio buttons, keyboard activation, clicked()/toggled()),
// drawn with QPainter from the palette so they follow light and dark themes.
// For the window code they add the names it uses:
//   Checked() / SetChecked(bool)
//   Click()           the user clicked (mouse, Space, or click())
//   CheckedChanged()  the checked state changed, programmatic changes included

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

// What the three buttons share: the window's names for the checked state,
// the two signals raised from Qt's own, hover tracking, and a hit area that
// is the whole widget. `Derived` declares the signals (moc needs them there).
template <class Derived, class QtButton>
class CustomButtonBase : public QtButton {
public:
    explicit CustomButtonBase(QWidget* parent = nullptr) : QtButton(parent) { Connect(); }
    explicit CustomButtonBase(const QString& text, QWidget* parent = nullptr) : QtButton(text, parent) { Connect(); }

    bool Checked() const { return this->isChecked(); }
    void SetChecked(bool checked) { this->setChecked(checked); }

protected:
    bool hitButton(const QPoint& position) const override { return this->rect().contains(position); }

private:
    void Connect() {
        this->setAttribute(Qt::WA_Hover);
        // The casts run when a signal comes, once `Derived` is fully built.
        QObject::connect(this, &QAbstractButton::clicked, this, [this] { emit static_cast<Derived*>(this)->Click(); });
        QObject::connect(this, &QAbstractButton::toggled, this,
                         [this] { emit static_cast<Derived*>(this)->CheckedChanged(); });
    }
};

class CustomButton : public CustomButtonBase<CustomButton, QPushButton> {
    Q_OBJECT

public:
    using CustomButtonBase::CustomButtonBase;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void Click();
    void CheckedChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CustomCheckBox : public CustomButtonBase<CustomCheckBox, QCheckBox> {
    Q_OBJECT

public:
    using CustomButtonBase::CustomButtonBase;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void Click();
    void CheckedChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CustomRadioButton : public CustomButtonBase<CustomRadioButton, QRadioButton> {
    Q_OBJECT

public:
    using CustomButtonBase::CustomButtonBase;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void Click();
    void CheckedChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
};
