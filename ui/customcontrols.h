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

class CustomButton : public QPushButton {
    Q_OBJECT

public:
    explicit CustomButton(QWidget* parent = nullptr);
    explicit CustomButton(const QString& text, QWidget* parent = nullptr);

    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void Click();
    void CheckedChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void Connect();
};

class CustomCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit CustomCheckBox(QWidget* parent = nullptr);
    explicit CustomCheckBox(const QString& text, QWidget* parent = nullptr);

    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void Click();
    void CheckedChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void Connect();
};

class CustomRadioButton : public QRadioButton {
    Q_OBJECT

public:
    explicit CustomRadioButton(QWidget* parent = nullptr);
    explicit CustomRadioButton(const QString& text, QWidget* parent = nullptr);

    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void Click();
    void CheckedChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void Connect();
};
