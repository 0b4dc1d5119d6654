/*
 * Settles which start of the program owns the lock file, and carries a one-line request from a
 * later start to the owner. TryBecomeFirst comes first: the winner listens on the socket, and a
 * loser can call AskFirstToComeForward to reach it. The owner handles requests in its event loop,
 * running OnComeForward for each matching line.
 */
#include "app/ui/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include "app/ui/error_box.h"

namespace pagorix::ui {
namespace {

constexpr char kComeForwardRequest[] = "raise\n";

}  // namespace

bool RunningUnderDebugger() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  while (!status.atEnd()) {
    const QByteArray line = status.readLine();
    if (line.startsWith("TracerPid:")) return line.mid(10).trimmed().toLongLong() != 0;
  }
  return false;
}

TSingleInstance::TSingleInstance(QString folder) : folder_(std::move(folder)) {
  // Every copy must arrive at the same folder, since the lock and socket names are built from it.
  if (folder_.isEmpty()) folder_ = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder_.isEmpty()) folder_ = QDir::tempPath();
  QDir().mkpath(folder_);
  // Applied when listening starts, so it must be set before TryBecomeFirst; it limits the socket
  // to the current user.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, [this] { ServeConnection(); });
}

TSingleInstance::~TSingleInstance() {
  // Closing removes the socket file. Done before the unlock, it cannot remove the socket of a copy
  // that takes the lock next.
  server_.close();
  if (lock_) lock_->unlock();
}

bool TSingleInstance::TryBecomeFirst() {
  lock_ = std::make_unique<QLockFile>(LockFileName());
  // A lock whose holder died is stale at once.
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    lock_.reset();
    return false;
  }
  // The lock is ours, so a socket file left behind is nobody's.
  QLocalServer::removeServer(SocketName());
  server_.listen(SocketName());
  return true;
}

bool TSingleInstance::AskFirstToComeForward(int timeout_ms) {
  const QDeadlineTimer deadline(timeout_ms);
  // The first copy may hold the lock a moment before it listens.
  while (true) {
    QLocalSocket socket;
    socket.connectToServer(SocketName());
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)))) {
      socket.write(kComeForwardRequest);
      // The floor of 100 ms gives a late connection time to send: connected with 20 ms left, it
      // still waits up to 100, so the call can outlast timeout_ms slightly.
      const bool written = socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 100)));
      socket.disconnectFromServer();
      return written;
    }
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
}

void TSingleInstance::ServeConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // A request that arrives in pieces stays buffered until its newline is there; other lines
      // are read and dropped.
      while (socket->canReadLine()) {
        if (socket->readLine() == kComeForwardRequest && OnComeForward) Guarded(OnComeForward);
      }
    });
  }
}

}  // namespace pagorix::ui
