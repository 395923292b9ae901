#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;

namespace quorvel::gui {

// Where the user pastes a server's JSON block as server READMEs show it. The block is checked before
// anything is written: a problem is shown beside the box, per server, and mcp.json stays as it was.
class AddMcpServerWindow : public QWidget {
  Q_OBJECT

 public:
  // Called with the names of the servers added, after mcp.json holds them.
  using SavedHandler = std::function<void(const std::vector<std::string>& names)>;

  AddMcpServerWindow(QWidget& parent, std::filesystem::path mcp_file, SavedHandler on_saved);

  // Checks the pasted text and adds its servers to mcp.json; closes the window when they are saved.
  bool save();

  QPlainTextEdit* editor() const { return editor_; }
  // What stopped the last save; empty when nothing did.
  QString problems() const;

 private:
  void show_problems(const QString& text);

  std::filesystem::path mcp_file_;
  SavedHandler on_saved_;
  QPlainTextEdit* editor_ = nullptr;
  QLabel* problems_ = nullptr;
};

}  // namespace quorvel::gui
