// SPDX-License-Identifier: MIT
#pragma once
// The Resize dialog: width and height boxes with an aspect-ratio lock. It only asks; the
// caller reads get_size() after exec() returned Accepted and does the resampling itself.
#include <QDialog>
#include <QSize>

class QPushButton;
class QSpinBox;

// Range of both boxes.
inline constexpr int RESIZE_MIN = 1;
inline constexpr int RESIZE_MAX = 10000;

// The value a locked box follows with: the exact size brought into RESIZE_MIN..RESIZE_MAX
// first and only then truncated toward zero, so that an extreme ratio can never overflow an
// int. A value that is not a number gives RESIZE_MIN.
int locked_box_value(double exact);

class ResizeDialog : public QDialog {
    Q_OBJECT

public:
    ResizeDialog(int width, int height, QWidget* parent = nullptr);

    // (width box value, height box value).
    QSize get_size() const;

    int current_width;
    int current_height;
    // Width / height the lock keeps: the image's at first, the boxes' after a relock.
    double aspect_ratio;
    bool lock_aspect = true;

    QSpinBox* width_spin = nullptr;
    QSpinBox* height_spin = nullptr;
    QPushButton* lock_check = nullptr;

    void toggle_lock();
    void on_width_changed(int value);
    void on_height_changed(int value);

private:
    void apply_dark_theme();

    // What each box showed after the last handled change. A spin box sends its value again
    // when Enter is pressed; only a value that differs from this moves the other box, so
    // accepting applies exactly the two numbers on screen.
    int shown_width = 0;
    int shown_height = 0;
};
