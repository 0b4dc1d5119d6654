// One copy of the program per user session. The first copy holds a lock
// file and listens on a local socket beside it, both in the user's runtime
// folder ($XDG_RUNTIME_DIR). A later start that cannot take the lock is a
// second copy: it tells the operator so, asks the first copy (through the
// socket) to bring its window forward, and ends. The lock comes first, so
// two copies started together cannot both become the first; a lock left by
// a copy that died is taken over.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace pagorix::ui {

// The message a second copy shows (caption, text with "\r\n").
inline constexpr const char* kAlreadyRunningCaption = "Інформація";
inline constexpr const char* kAlreadyRunningText =
    "Программа вже працює! \r\nШукайте її на панелі задач або в треї";

// Whether a debugger traces this process (TracerPid in /proc/self/status).
bool RunningUnderDebugger();

class TSingleInstance : public QObject {
  Q_OBJECT

 public:
  // The folder for the lock and the socket: the user's runtime folder.
  explicit TSingleInstance(QString folder = {});
  ~TSingleInstance() override;

  // True: this is the first copy (the lock is held and the socket listens).
  bool TryBecomeFirst();
  // Second copy: asks the first one to bring its window forward; true when
  // the request was delivered.
  bool AskFirstToComeForward(int timeout_ms = 2000);

  // First copy: called when a second copy asks.
  std::function<void()> OnComeForward;

  QString LockFileName() const { return folder_ + QStringLiteral("/pagorix.lock"); }
  QString SocketName() const { return folder_ + QStringLiteral("/pagorix.socket"); }

 private:
  void ServeConnection();

  QString folder_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
};

}  // namespace pagorix::ui
