#include "gui/startup/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace quorvel::gui {

namespace {

constexpr int kConnectWaitMs = 2000;
// A program that still starts (its window not built yet) has the socket but answers only once its
// event loop runs; a program that died leaves a socket that refuses at once.
constexpr int kAnswerWaitMs = 20000;
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShownAnswer = QByteArrayLiteral("shown\n");

// The socket's file mode keeps other users out where the directory does not; the peer's own
// credentials are checked besides, since a socket in /tmp may be reached through a link.
bool same_user(const QLocalSocket& peer) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(static_cast<int>(peer.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                   &length) != 0)
    return false;
  return credentials.uid == ::getuid();
}

// The same directory written with a trailing slash or a "./" is the same directory.
QByteArray path_text(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return QByteArray::fromStdString(normal.string());
}

}  // namespace

QString single_instance_socket(const std::filesystem::path& settings_dir,
                               const std::filesystem::path& data_dir, const QString& runtime_dir) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(path_text(settings_dir));
  hash.addData(QByteArrayLiteral("\n"));
  hash.addData(path_text(data_dir));
  const QString name = QStringLiteral("quorvel-%1-%2.sock")
                           .arg(::getuid())
                           .arg(QString::fromLatin1(hash.result().toHex().left(16)));
  const QString directory = runtime_dir.isEmpty() ? QDir::tempPath() : runtime_dir;
  return QDir(directory).filePath(name);
}

SingleInstance::SingleInstance(QString socket_path) : socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::hand_over_to_running() const {
  QLocalSocket socket;
  socket.connectToServer(socket_path_);
  if (!socket.waitForConnected(kConnectWaitMs)) return false;
  socket.write(kShowRequest);
  if (!socket.waitForBytesWritten(kConnectWaitMs)) return false;
  QByteArray answer;
  while (!answer.endsWith('\n') && answer.size() < 64) {
    if (!socket.waitForReadyRead(kAnswerWaitMs)) return false;
    answer += socket.readAll();
  }
  return answer == kShownAnswer;
}

bool SingleInstance::listen() {
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socket_path_)) {
    // Nobody answered on it a moment ago: a program that died left it.
    QLocalServer::removeServer(socket_path_);
    if (!server_->listen(socket_path_)) {
      problem_ = server_->errorString();
      server_.reset();
      return false;
    }
  }
  connect(server_.get(), &QLocalServer::newConnection, this, [this] { answer_pending(); });
  return true;
}

void SingleInstance::answer_pending() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    if (!same_user(*peer)) {
      peer->abort();
      continue;
    }
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
      if (!peer->canReadLine()) {
        if (peer->bytesAvailable() > 64) peer->abort();
        return;
      }
      if (peer->readLine(64) == kShowRequest) {
        Q_EMIT show_requested();
        peer->write(kShownAnswer);
        peer->flush();
      }
      peer->disconnectFromServer();
    });
  }
}

}  // namespace quorvel::gui
