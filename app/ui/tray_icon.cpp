/*
 * Records the picture, tip and state wanted for a notification area icon and passes them to
 * QSystemTrayIcon while the icon is active. Picture and tip may therefore be set beforehand;
 * SetActive(true) applies them. Animation is a timer that sends frames through SetIcon, and
 * StopAnimation brings the saved picture back. Timer and mouse signals go through Guarded on their
 * way to the handlers.
 */
#include "app/ui/tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>

#include "app/ui/error_box.h"

namespace pagorix::ui {

TTrayIcon::TTrayIcon(QObject* parent) : QObject(parent) {
  animate_timer_.setInterval(animate_interval_);
  connect(&animate_timer_, &QTimer::timeout, this, [this] { Guarded([this] { StepAnimation(); }); });
  connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    Guarded([&] { HandleActivation(reason, QCursor::pos()); });
  });
}

TTrayIcon::~TTrayIcon() {
  if (active_) DeleteIcon();
}

void TTrayIcon::SetActive(bool value) {
  if (value == active_) return;
  active_ = value;
  if (value)
    AddIcon();
  else
    DeleteIcon();
}

void TTrayIcon::SetAnimate(bool value) {
  if (value == animate_) return;
  if (value) {
    // A refused start is not remembered: Animate() stays false, and the caller must ask again once
    // there are pictures and the icon is active.
    if (!images_ || images_->Count() == 0 || !active_) return;
    animate_ = true;
    // Taken before the first frame, because each step overwrites icon_.
    saved_icon_ = icon_;
    frame_index_ = 0;
    animate_timer_.start(animate_interval_);
  } else {
    StopAnimation();
  }
}

void TTrayIcon::StopAnimation() {
  // Without this check, a stop with no animation running would replace the current icon with an
  // old or empty saved_icon_.
  if (!animate_) return;
  animate_ = false;
  animate_timer_.stop();
  SetIcon(saved_icon_);
}

void TTrayIcon::SetAnimateInterval(int milliseconds) {
  if (milliseconds <= 0) return;
  animate_interval_ = milliseconds;
  animate_timer_.setInterval(milliseconds);
}

void TTrayIcon::SetIcon(const QIcon& icon) {
  icon_ = icon;
  ModifyIcon();
}

void TTrayIcon::SetImages(TImageList* images) {
  if (images_ == images) return;
  // Otherwise the later destruction of the old list would clear images_ while it points to the new
  // one.
  if (images_) disconnect(images_, nullptr, this, nullptr);
  images_ = images;
  if (images_) {
    // When the picture list goes away, the animation stops with it.
    connect(images_, &QObject::destroyed, this, [this] {
      images_ = nullptr;
      StopAnimation();
    });
  } else {
    StopAnimation();
  }
}

void TTrayIcon::SetToolTip(const QString& text) {
  tool_tip_ = text.left(kMaxToolTipLength);
  ModifyIcon();
}

bool TTrayIcon::ShownInNotificationArea() const {
  return active_ && QSystemTrayIcon::isSystemTrayAvailable() && tray_.isVisible();
}

void TTrayIcon::AddIcon() {
  tray_.setIcon(icon_);
  tray_.setToolTip(tool_tip_);
  tray_.show();
}

void TTrayIcon::ModifyIcon() {
  if (!active_) return;
  tray_.setIcon(icon_);
  tray_.setToolTip(tool_tip_);
}

void TTrayIcon::DeleteIcon() { tray_.hide(); }

void TTrayIcon::StepAnimation() {
  if (!images_ || images_->Count() == 0) {
    StopAnimation();
    return;
  }
  // The index advances before it is used, so three pictures appear as 1, 2, 0, 1; a single picture
  // stays at 0.
  frame_index_ = frame_index_ >= images_->Count() - 1 ? 0 : frame_index_ + 1;
  SetIcon(images_->Images.at(frame_index_));
}

void TTrayIcon::HandleActivation(QSystemTrayIcon::ActivationReason reason, QPoint pointer) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      if (OnClick) OnClick(*this);
      break;
    case QSystemTrayIcon::DoubleClick:
      if (OnDblClick) OnDblClick(*this);
      break;
    case QSystemTrayIcon::Context:
      if (popup_menu_) {
        if (QWidget* window = QApplication::activeWindow()) window->activateWindow();
        QCoreApplication::processEvents();
        // popup returns at once, so OnRightClick below runs while the menu is still open; it also
        // runs when there is no menu.
        popup_menu_->popup(pointer);
      }
      if (OnRightClick) OnRightClick(*this, Qt::RightButton, Qt::NoModifier, pointer.x(), pointer.y());
      break;
    default: break;
  }
}

}  // namespace pagorix::ui
