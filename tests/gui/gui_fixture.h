#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/agent_gui.h"
#include "gui/chat_view/chat_area.h"
#include "gui/chat_view/message_row.h"
#include "gui/chat_view/text_bubble.h"
#include "gui/dialogs/dialogs.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"

namespace quorvel::gui::testing {

// Answers the window's message boxes. `answer` runs while the question is open, so a test can let
// events run (the turn go on) before it says yes or no.
class ScriptedDialogs : public Dialogs {
 public:
  std::function<bool()> answer = [] { return true; };
  // The button the next choice "clicks", and the buttons each choice offered.
  int choice = 0;
  std::vector<QStringList> choices_offered;
  // The file the next file-open dialog "chooses"; empty means cancelled.
  std::function<QString()> chosen_file = [] { return QString(); };
  // The files the next several-files dialog "chooses"; empty means cancelled.
  QStringList chosen_files;
  // What the next file-save dialog and text input answer; empty means cancelled.
  QString save_as;
  std::optional<QString> typed_text;
  // What the last text input offered before the user typed.
  QString offered_text;
  std::vector<std::pair<QString, QString>> informations;
  std::vector<std::pair<QString, QString>> warnings;
  std::vector<std::pair<QString, QString>> errors;
  std::vector<std::pair<QString, QString>> questions;
  std::vector<std::pair<QString, QStringList>> file_dialogs;

  void information(QWidget*, const QString& title, const QString& text) override {
    informations.emplace_back(title, text);
  }
  void warning(QWidget*, const QString& title, const QString& text) override {
    warnings.emplace_back(title, text);
  }
  void error(QWidget*, const QString& title, const QString& text) override {
    errors.emplace_back(title, text);
  }
  bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
    questions.emplace_back(title, text);
    return answer();
  }
  bool ask_ok_cancel(QWidget*, const QString& title, const QString& text) override {
    questions.emplace_back(title, text);
    return answer();
  }
  int ask_choice(QWidget*, const QString& title, const QString& text, const QStringList& buttons) override {
    questions.emplace_back(title, text);
    choices_offered.push_back(buttons);
    return choice;
  }
  QString open_file(QWidget*, const QString& title, const QStringList& filters) override {
    file_dialogs.emplace_back(title, filters);
    return chosen_file();
  }
  QStringList open_files(QWidget*, const QString& title) override {
    file_dialogs.emplace_back(title, QStringList());
    return chosen_files;
  }
  QString save_file(QWidget*, const QString& title, const QString&, const QStringList& filters) override {
    file_dialogs.emplace_back(title, filters);
    return save_as;
  }
  std::optional<QString> ask_text(QWidget*, const QString& title, const QString& text,
                                  const QString& offered) override {
    questions.emplace_back(title, text);
    offered_text = offered;
    return typed_text;
  }
};

// Runs the event loop until `done` holds. The bound only keeps a fault from hanging the suite.
bool process_until(const std::function<bool()>& done,
                   std::chrono::milliseconds bound = std::chrono::seconds(60));
void process_for(std::chrono::milliseconds duration);
void process_pending();
// Runs the event loop until the window's engine is loaded (after its start, a settings save, a reload).
bool wait_for_engine(const AgentGUI& window);

TextBubble* bubble_in(const MessageRow* row);
QString text_of(const QWidget* content);
// The colour of the pixel in the middle of the widget's left margin.
QColor background_of(QWidget* widget);

// A window with no plugins, a config.json path of its own, and a scripted chat server.
class GuiTest : public ::testing::Test {
 protected:
  GuiTest();
  ~GuiTest() override;

  // The window lives until the test ends, after its workers have returned.
  // `adjust` may change the options first, e.g. to give the window plugins of the test's own.
  // Unless told otherwise it returns once the window's plugins are loaded.
  AgentGUI& make_window(const std::string& model_name = "deepseek-chat",
                        const std::function<void(AgentGuiOptions&)>& adjust = {},
                        bool wait_for_plugins = true);
  // Waits until every worker has returned and its queued steps have run.
  void finish_turns(AgentGUI& window);
  // A plain answer: asked once whole, then again as a stream.
  void script_answer(const std::string& answer);
  // Types `text`, presses Enter and waits for the turn to end.
  void send_and_finish(AgentGUI& window, const QString& text);

  const std::vector<MessageRow*>& rows(const AgentGUI& window) const { return window.chat_area()->rows(); }
  MessageRow* last_row(const AgentGUI& window) const { return rows(window).back(); }

  quorvel::testing::TempDir dir_;
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  quorvel::testing::ScriptedChatServer server_;
  std::vector<std::unique_ptr<AgentGUI>> windows_;
};

}  // namespace quorvel::gui::testing
