// TTrayIcon: one icon in the desktop's notification area, over
// QSystemTrayIcon, turning mouse actions on it into events.
//
// Active adds (true) or removes (false) the icon; setting the current value
// again does nothing. Animate cycles through the pictures of Images every
// AnimateInterval milliseconds, and puts the icon it found back when turned
// off. ToolTip is cut to its first 62 characters. A right click shows
// PopupMenu at the pointer, then OnRightClick follows.
#pragma once

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

namespace pagorix::ui {

// The pictures of an animation; a separate object, so that it can go away
// while the tray icon lives.
class TImageList : public QObject {
  Q_OBJECT

 public:
  explicit TImageList(QObject* parent = nullptr) : QObject(parent) {}
  QList<QIcon> Images;
  int Count() const { return static_cast<int>(Images.size()); }
};

class TTrayIcon : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxToolTipLength = 62;

  using TNotifyEvent = std::function<void(TTrayIcon& sender)>;
  using TMouseEvent =
      std::function<void(TTrayIcon& sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;

  explicit TTrayIcon(QObject* parent = nullptr);
  ~TTrayIcon() override;

  bool Active() const { return active_; }
  void SetActive(bool value);
  bool Animate() const { return animate_; }
  void SetAnimate(bool value);
  int AnimateInterval() const { return animate_interval_; }
  // Values of 0 and less are ignored.
  void SetAnimateInterval(int milliseconds);
  bool ShowDesigning() const { return show_designing_; }
  void SetShowDesigning(bool value) { show_designing_ = value; }
  const QIcon& Icon() const { return icon_; }
  void SetIcon(const QIcon& icon);
  TImageList* Images() const { return images_; }
  void SetImages(TImageList* images);
  const QString& ToolTip() const { return tool_tip_; }
  void SetToolTip(const QString& text);
  QMenu* PopupMenu() const { return popup_menu_; }
  void SetPopupMenu(QMenu* menu) { popup_menu_ = menu; }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnRightClick;

  // Whether the icon is in a notification area now; false where the
  // desktop has none (the icon is then only recorded as active).
  bool ShownInNotificationArea() const;
  int FrameIndex() const { return frame_index_; }
  QSystemTrayIcon& Native() { return tray_; }

  // What a mouse action on the icon does (the platform's activation
  // reasons arrive here; tests call it directly).
  void HandleActivation(QSystemTrayIcon::ActivationReason reason, QPoint pointer);

 private:
  void AddIcon();
  void ModifyIcon();
  void DeleteIcon();
  void StepAnimation();
  void StopAnimation();

  QSystemTrayIcon tray_;
  QTimer animate_timer_;
  bool active_ = false;
  bool animate_ = false;
  int animate_interval_ = 100;
  bool show_designing_ = false;
  QIcon icon_;
  QIcon saved_icon_;
  QPointer<TImageList> images_;
  QString tool_tip_;
  QPointer<QMenu> popup_menu_;
  int frame_index_ = 0;
};

}  // namespace pagorix::ui
