#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>

class QLocalServer;

namespace quorvel::gui {

// Where the running program of one user, settings directory and history listens: in
// $XDG_RUNTIME_DIR (private to the user) when set, else in the temporary directory.
QString single_instance_socket(const std::filesystem::path& settings_dir,
                               const std::filesystem::path& data_dir, const QString& runtime_dir);

// One window per settings and history: a second start asks the running program to show its window
// and ends, rather than finding the history locked. Only a program of the same user is listened to.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QString socket_path);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when a running program answered that it shows its window: this start should end. Blocks for
  // at most two seconds when nobody listens, and up to twenty while a program that is still starting
  // holds the socket; callable from any thread.
  bool hand_over_to_running() const;
  // Listens for later starts. A socket left by a program that died is replaced. False, with the
  // reason in `problem()`, when it cannot: the program then runs without it.
  bool listen();
  const QString& problem() const { return problem_; }

 Q_SIGNALS:
  // A later start asked for the window.
  void show_requested();

 private:
  void answer_pending();

  QString socket_path_;
  std::unique_ptr<QLocalServer> server_;
  QString problem_;
};

}  // namespace quorvel::gui
