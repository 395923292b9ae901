// Files handed to a message in the window: dropped anywhere on it, pasted, or chosen with "📎"; shown
// as chips before sending and in the sent message; sent with the turn; kept by a reopened
// conversation and by an edit.
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/history/conversation_recorder.h"
#include "core/history/history_store.h"
#include "gui/chat_view/attachment_chip.h"
#include "gui/chat_view/attachment_tray.h"
#include "gui/chat_view/branch_bar.h"
#include "gui/chat_view/input_box.h"
#include "gui/chat_view/turn_column.h"
#include "gui/conversation/attaching.h"
#include "gui/gui_fixture.h"
#include "support/scoped_working_dir.h"

namespace quorvel::gui::testing {
namespace {

using quorvel::testing::Reply;
namespace fs = std::filesystem;

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool inside_viewport(const ChatArea& chat, const QWidget& widget) {
  const QRect in_viewport(widget.mapTo(chat.viewport(), QPoint(0, 0)), widget.size());
  return widget.isVisible() && chat.viewport()->rect().contains(in_viewport);
}

void save_screenshot(QWidget& widget, const std::string& name) {
  const QImage image = widget.grab().toImage();
  EXPECT_FALSE(image.isNull());
  if (const char* directory = std::getenv("QUORVEL_TEST_SCREENSHOTS"))
    image.save(QString::fromStdString(std::string(directory) + "/" + name), "PNG");
}

// Drags `data` onto `target` and drops it there, as the desktop delivers a drop: to the widget
// under the pointer, which passes on what it does not take.
bool drop_on(QWidget& target, const QMimeData& data) {
  const QPointF middle(target.width() / 2.0, target.height() / 2.0);
  QDragEnterEvent enter(middle.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(middle, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &drop);
  return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

std::unique_ptr<QMimeData> files_data(const std::vector<fs::path>& files) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  QString paths;
  for (const fs::path& file : files) {
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    paths += QString::fromStdString(file.string()) + "\n";
  }
  data->setUrls(urls);
  // File managers offer the paths as text as well.
  data->setText(paths);
  return data;
}

QImage test_picture(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor("#3478f6"));
  for (int x = 0; x < size.width(); ++x) image.setPixelColor(x, size.height() / 2, QColor("#ffcc00"));
  return image;
}

// A real one-page PDF with a line of text, as an office program writes it.
void write_pdf(const fs::path& file, const QString& line) {
  QPdfWriter writer(QString::fromStdString(file.string()));
  QPainter painter(&writer);
  painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
  painter.drawText(QPointF(200, 400), line);
}

class AttachmentsTest : public GuiTest {
 protected:
  AttachmentsTest() : in_dir_(dir_.path()) {}

  fs::path workspace() const { return dir_.path() / "agent_workspace"; }
  fs::path outside(const std::string& name, const std::string& content) const {
    return dir_.write("outside/" + name, content);
  }

  AttachmentTray& tray(const AgentGUI& window) const { return *window.attachment_tray(); }

  // Waits until nothing is being attached any more.
  bool attached(const AgentGUI& window, std::size_t ready) {
    return process_until([&] { return !tray(window).busy() && tray(window).attachments().size() == ready; });
  }

  // The user's message of the first request of the last turn.
  Json last_user_message() const {
    const std::vector<quorvel::testing::RecordedRequest> requests = server_.requests();
    for (auto request = requests.rbegin(); request != requests.rend(); ++request) {
      const Json messages = request->json()["messages"];
      if (!messages.empty() && messages.back()["role"] == "user") return messages.back();
    }
    return {};
  }

  static std::vector<std::string> chip_names(const std::vector<AttachmentChip*>& chips) {
    std::vector<std::string> names;
    for (const AttachmentChip* chip : chips) names.push_back(chip->name_label()->text().toStdString());
    return names;
  }

  quorvel::testing::ScopedWorkingDir in_dir_;
};

TEST_F(AttachmentsTest, AFileDroppedAnywhereOnTheWindowLandsInTheWorkspaceAsAChip) {
  AgentGUI& window = make_window();
  const fs::path report = outside("报告.txt", "第一季度：增长 12%");

  // While files are dragged over it, the chat says what letting go does; leaving takes that back.
  {
    const std::unique_ptr<QMimeData> data = files_data({report});
    QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.chat_area()->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QLabel* hint = window.drop_hint();
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), "松开鼠标，把文件添加为附件");
    EXPECT_TRUE(window.chat_area()->rect().contains(hint->geometry()));
    save_screenshot(window, "attachments_drag_over.png");
    QDragLeaveEvent leave;
    QApplication::sendEvent(window.chat_area()->viewport(), &leave);
    EXPECT_FALSE(hint->isVisible());
    // Text dragged about is no file: nothing to say, nothing taken.
    QMimeData text;
    text.setText(QStringLiteral("一段文字"));
    QDragEnterEvent text_enter(QPoint(40, 40), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.chat_area()->viewport(), &text_enter);
    EXPECT_FALSE(hint->isVisible());
  }

  struct Target {
    const char* name;
    QWidget* widget;
  };
  const Target targets[] = {
      {"the chat's empty space", window.chat_area()->viewport()},
      {"the welcome bubble", bubble_in(last_row(window))->viewport()},
      {"the input", window.user_input()->viewport()},
  };
  std::size_t dropped = 0;
  for (const Target& target : targets) {
    SCOPED_TRACE(target.name);
    const std::unique_ptr<QMimeData> data = files_data({report});
    EXPECT_TRUE(drop_on(*target.widget, *data));
    ++dropped;
    ASSERT_TRUE(attached(window, dropped));
  }
  // Each drop is a copy of its own, the name kept and numbered on a clash; the original stays.
  const std::vector<Attachment> ready = tray(window).attachments();
  ASSERT_EQ(ready.size(), 3U);
  EXPECT_EQ(ready[0].path, "attachments/报告.txt");
  EXPECT_EQ(ready[1].path, "attachments/报告 (2).txt");
  EXPECT_EQ(ready[2].path, "attachments/报告 (3).txt");
  EXPECT_EQ(read_bytes(workspace() / "attachments/报告.txt"), "第一季度：增长 12%");
  EXPECT_TRUE(fs::exists(report));
  EXPECT_FALSE(window.drop_hint()->isVisible());
  // The input typed no path.
  EXPECT_EQ(window.user_input()->toPlainText(), "");

  const std::vector<AttachmentChip*> chips = tray(window).chips();
  EXPECT_EQ(chip_names(chips), (std::vector<std::string>{"报告.txt", "报告.txt", "报告.txt"}));
  EXPECT_EQ(chips[0]->detail_label()->text(), "25 B");
  EXPECT_EQ(chips[0]->icon_label()->text(), "📎");
  const QWidget* scroller = window.findChild<QWidget*>(QStringLiteral("attachmentScroller"));
  for (const AttachmentChip* chip : chips) {
    EXPECT_TRUE(chip->isVisible());
    EXPECT_TRUE(QRect(QPoint(0, 0), scroller->size())
                    .contains(QRect(chip->mapTo(scroller, QPoint(0, 0)), chip->size())));
  }
  // The strip makes room for the chips above the input, which keeps its place.
  EXPECT_TRUE(tray(window).isVisible());
  EXPECT_LT(tray(window).mapTo(&window, QPoint(0, 0)).y(),
            window.user_input()->mapTo(&window, QPoint(0, 0)).y());
  EXPECT_TRUE(window.rect().contains(
      QRect(window.user_input()->mapTo(&window, QPoint(0, 0)), window.user_input()->size())));

  // "×" takes a chip away; the last one gone, the strip is as it was.
  QTest::mouseClick(chips[1]->remove_button(), Qt::LeftButton);
  process_pending();
  EXPECT_EQ(tray(window).attachments().size(), 2U);
  EXPECT_EQ(tray(window).attachments()[1].path, "attachments/报告 (3).txt");
  for (AttachmentChip* chip : tray(window).chips()) QTest::mouseClick(chip->remove_button(), Qt::LeftButton);
  process_pending();
  EXPECT_FALSE(tray(window).isVisible());
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("inputStrip"))->height(), 100);
}

TEST_F(AttachmentsTest, WhatCannotBeAttachedIsSaidAndNothingElseIsLost) {
  AgentGUI& window = make_window();
  window.user_input()->setPlainText(QStringLiteral("先写好的话"));
  const fs::path folder = dir_.path() / "outside/一个文件夹";
  fs::create_directories(folder);
  const fs::path good = outside("a.txt", "a");
  const std::unique_ptr<QMimeData> data = files_data({folder, good, dir_.path() / "outside/不存在.txt"});
  EXPECT_TRUE(drop_on(*window.chat_area()->viewport(), *data));
  ASSERT_TRUE(attached(window, 1));
  EXPECT_EQ(tray(window).note_line()->text(), "❌ 不能添加文件夹：一个文件夹\n❌ 找不到文件：不存在.txt");
  EXPECT_TRUE(tray(window).note_line()->isVisible());
  EXPECT_EQ(chip_names(tray(window).chips()), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(window.user_input()->toPlainText(), "先写好的话");
  // The line stands between the chips and the input, all of it in the window.
  process_pending();
  const QLabel* note = tray(window).note_line();
  const QRect note_box(note->mapTo(&window, QPoint(0, 0)), note->size());
  EXPECT_TRUE(window.rect().contains(note_box));
  EXPECT_LE(note_box.bottom(), window.user_input()->mapTo(&window, QPoint(0, 0)).y());
  save_screenshot(window, "attachments_failed.png");
}

TEST_F(AttachmentsTest, APasteTakesFilesAndPicturesAndStillTypesText) {
  AgentGUI& window = make_window();
  InputBox& input = *window.user_input();
  input.setFocus();

  // A screenshot on the clipboard, no file behind it: a PNG of its own in the workspace.
  QApplication::clipboard()->setImage(test_picture({300, 200}));
  QTest::keyClick(&input, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(attached(window, 1));
  const Attachment shot = tray(window).attachments()[0];
  EXPECT_TRUE(shot.path.starts_with("attachments/截图 ")) << shot.path;
  EXPECT_TRUE(shot.path.ends_with(".png")) << shot.path;
  EXPECT_EQ(shot.path.size(), std::string("attachments/截图 2026-12-31 054812.png").size());
  EXPECT_EQ(shot.kind, AttachmentKind::image);
  EXPECT_EQ(shot.mime, "image/png");
  QImage saved;
  ASSERT_TRUE(saved.load(QString::fromStdString((workspace() / shot.path).string()), "PNG"));
  EXPECT_EQ(saved.size(), QSize(300, 200));
  EXPECT_EQ(saved.pixelColor(10, 100), QColor("#ffcc00"));

  // Files copied in a file manager are attached, not typed as their paths.
  const fs::path notes = outside("notes.md", "# 笔记");
  QApplication::clipboard()->setMimeData(files_data({notes}).release());
  QTest::keyClick(&input, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(attached(window, 2));
  EXPECT_EQ(tray(window).attachments()[1].path, "attachments/notes.md");

  // Text pastes as it always did.
  QApplication::clipboard()->setText(QStringLiteral("粘贴的文字"));
  QTest::keyClick(&input, Qt::Key_V, Qt::ControlModifier);
  process_pending();
  EXPECT_EQ(input.toPlainText(), "粘贴的文字");
  EXPECT_EQ(tray(window).attachments().size(), 2U);

  // While a turn runs the input is read-only: a picture is still taken for the next message, text not.
  input.setReadOnly(true);
  QApplication::clipboard()->setImage(test_picture({20, 10}));
  QTest::keyClick(&input, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(attached(window, 3));
  QApplication::clipboard()->setText(QStringLiteral("又一段"));
  QTest::keyClick(&input, Qt::Key_V, Qt::ControlModifier);
  process_pending();
  EXPECT_EQ(input.toPlainText(), "粘贴的文字");
}

TEST_F(AttachmentsTest, ThePaperclipChoosesSeveralFiles) {
  AgentGUI& window = make_window();
  const fs::path one = outside("one.csv", "a,b\n1,2\n");
  const fs::path two = dir_.path() / "outside/季度.pdf";
  write_pdf(two, QStringLiteral("Quarterly sales grew"));
  dialogs_->chosen_files = {QString::fromStdString(one.string()), QString::fromStdString(two.string())};
  QPushButton* paperclip = window.attach_btn();
  EXPECT_EQ(paperclip->text(), "📎");
  QTest::mouseClick(paperclip, Qt::LeftButton);
  ASSERT_TRUE(attached(window, 2));
  ASSERT_FALSE(dialogs_->file_dialogs.empty());
  EXPECT_EQ(dialogs_->file_dialogs.back().first, "选择要附加的文件");
  EXPECT_EQ(chip_names(tray(window).chips()), (std::vector<std::string>{"one.csv", "季度.pdf"}));
  // A PDF is text to the agent: read on attaching, and the chip says so.
  const AttachmentChip* pdf = tray(window).chips()[1];
  EXPECT_EQ(pdf->icon_label()->text(), "📄");
  EXPECT_TRUE(pdf->detail_label()->text().endsWith(" · 已提取文字"))
      << pdf->detail_label()->text().toStdString();
  EXPECT_EQ(tray(window).attachments()[1].text_path, "attachments/季度.pdf.txt");
  EXPECT_NE(read_bytes(workspace() / "attachments/季度.pdf.txt").find("Quarterly sales grew"),
            std::string::npos);
  // Cancelled: nothing more.
  dialogs_->chosen_files.clear();
  QTest::mouseClick(paperclip, Qt::LeftButton);
  process_pending();
  EXPECT_EQ(tray(window).chips().size(), 2U);
}

TEST_F(AttachmentsTest, ASentTurnNamesItsFilesAndTheBubbleShowsThemAsChipsThatOpen) {
  std::vector<QUrl> opened;
  AgentGUI& window = make_window("deepseek-chat", [&](AgentGuiOptions& options) {
    options.file_opener = [&](const QUrl& url) { opened.push_back(url); };
  });
  window.resize(760, 620);
  const fs::path table = outside("销售.csv", "月,额\n1,10\n");
  QImage photo = test_picture({640, 480});
  ASSERT_TRUE(photo.save(QString::fromStdString((dir_.path() / "outside/photo.png").string()), "PNG"));
  const std::unique_ptr<QMimeData> data = files_data({table, dir_.path() / "outside/photo.png"});
  EXPECT_TRUE(drop_on(*window.chat_area()->viewport(), *data));
  ASSERT_TRUE(attached(window, 2));
  // This model cannot see: the picture goes as a file, and the chip says so before it is sent.
  EXPECT_EQ(
      tray(window).chips()[1]->detail_label()->text().toStdString(),
      tray(window).chips()[1]->detail_label()->text().section(" · ", 0, 0).toStdString() + " · 仅作为文件");

  process_pending();
  save_screenshot(window, "attachments_before_sending.png");

  script_answer("收到两个文件");
  send_and_finish(window, QStringLiteral("看看这些"));
  // The message names every file for the agent's own tools; the chips go with it.
  const std::string content = last_user_message()["content"].get<std::string>();
  EXPECT_NE(content.find("看看这些"), std::string::npos) << content;
  EXPECT_NE(content.find("attachments/销售.csv"), std::string::npos) << content;
  EXPECT_NE(content.find("attachments/photo.png"), std::string::npos) << content;
  EXPECT_FALSE(tray(window).isVisible());
  EXPECT_TRUE(tray(window).chips().empty());

  // The picture went as a file only, and the answer says so in a quiet line.
  const Json sent_content = last_user_message()["content"];
  EXPECT_TRUE(sent_content.is_string());
  const auto* answer = qobject_cast<const TurnColumn*>(last_row(window)->content());
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(answer->lines_below().size(), 1U);
  EXPECT_EQ(answer->lines_below()[0]->text(),
            "ℹ️ 当前模型不能识别图片，图片仅作为文件附上：photo.png");

  MessageRow* question = rows(window)[rows(window).size() - 2];
  ASSERT_EQ(question->role(), BubbleRole::user);
  EXPECT_EQ(text_of(question->content()), "看看这些");
  const std::vector<AttachmentChip*> chips = chips_in(question->attachments());
  ASSERT_EQ(chip_names(chips), (std::vector<std::string>{"销售.csv", "photo.png"}));
  EXPECT_FALSE(chips[0]->has_thumbnail());
  EXPECT_EQ(chips[0]->icon_label()->text(), "📎");
  // The picture shows itself once it is read, no larger than a thumbnail.
  ASSERT_TRUE(process_until([&] { return chips[1]->has_thumbnail(); }));
  EXPECT_EQ(chips[1]->icon_label()->pixmap().size(), QSize(120, 90));
  // Under the bubble, on the user's side, in sight.
  process_pending();
  const QRect bubble_box(question->content()->mapTo(question, QPoint(0, 0)), question->content()->size());
  for (const AttachmentChip* chip : chips) {
    EXPECT_TRUE(inside_viewport(*window.chat_area(), *chip));
    const QRect box(chip->mapTo(question, QPoint(0, 0)), chip->size());
    EXPECT_GE(box.top(), bubble_box.bottom());
    EXPECT_LE(box.right(), bubble_box.right() + 1);
    EXPECT_GT(box.left(), question->width() / 3);
  }
  save_screenshot(window, "attachments_sent.png");

  QTest::mouseClick(chips[0], Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0],
            QUrl::fromLocalFile(QString::fromStdString((workspace() / "attachments/销售.csv").string())));
  // A file deleted since is not handed to the desktop; the chip says it is gone.
  fs::remove(workspace() / "attachments/销售.csv");
  QTest::mouseClick(chips[0], Qt::LeftButton);
  EXPECT_EQ(opened.size(), 1U);
  EXPECT_EQ(chips[0]->detail_label()->text(), "文件已不存在");
}

TEST_F(AttachmentsTest, AModelThatSeesIsSentThePictureAsAnImagePart) {
  // A local server's model of a family that reads images.
  AgentGUI& window = make_window("qwen2.5-vl-7b-instruct");
  QImage picture = test_picture({64, 48});
  const fs::path file = dir_.path() / "outside/图.png";
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG"));
  const std::unique_ptr<QMimeData> data = files_data({file});
  EXPECT_TRUE(drop_on(*window.chat_area()->viewport(), *data));
  ASSERT_TRUE(attached(window, 1));
  EXPECT_EQ(tray(window).chips()[0]->detail_label()->text().indexOf("仅作为文件"), -1);

  script_answer("一张蓝色的图");
  send_and_finish(window, QStringLiteral("图里是什么？"));
  const Json content = last_user_message()["content"];
  ASSERT_TRUE(content.is_array()) << content.dump();
  bool text_names_file = false;
  std::string image_url;
  for (const Json& part : content) {
    if (part["type"] == "text")
      text_names_file = part["text"].get<std::string>().find("attachments/图.png") != std::string::npos;
    if (part["type"] == "image_url") image_url = part["image_url"]["url"].get<std::string>();
  }
  EXPECT_TRUE(text_names_file) << content.dump();
  EXPECT_TRUE(image_url.starts_with("data:image/png;base64,")) << image_url.substr(0, 40);
  // Nothing to tell: the model saw it.
  const auto* answer = qobject_cast<const TurnColumn*>(last_row(window)->content());
  EXPECT_TRUE(answer == nullptr || answer->lines_below().empty());
}

TEST_F(AttachmentsTest, FilesAloneAreAMessageButNothingIsSentWhileAFileIsStillBeingAttached) {
  AgentGUI& window = make_window();
  const fs::path file = outside("only.txt", "只有文件");
  // Sent while the file is still on its way: held, and said so.
  const std::unique_ptr<QMimeData> data = files_data({file});
  EXPECT_TRUE(drop_on(*window.chat_area()->viewport(), *data));
  ASSERT_TRUE(tray(window).busy());
  QTest::keyClick(window.user_input(), Qt::Key_Return);
  EXPECT_FALSE(window.conversation().is_thinking());
  EXPECT_EQ(tray(window).note_line()->text(), "⏳ 附件还在处理中，处理完成后再发送");
  ASSERT_TRUE(attached(window, 1));
  EXPECT_EQ(tray(window).note_line()->text(), "");

  script_answer("好的");
  send_and_finish(window, QString());
  ASSERT_EQ(server_.requests().size(), 2U);
  EXPECT_NE(last_user_message()["content"].get<std::string>().find("attachments/only.txt"),
            std::string::npos);
  // No empty bubble: the chips stand in its place.
  MessageRow* question = rows(window)[rows(window).size() - 2];
  EXPECT_EQ(question->content()->objectName(), "attachmentChips");
  EXPECT_EQ(chip_names(chips_in(question->content())), (std::vector<std::string>{"only.txt"}));
  EXPECT_TRUE(inside_viewport(*window.chat_area(), *chips_in(question->content())[0]));
}

TEST_F(AttachmentsTest, AReopenedConversationShowsItsChipsAndAnEditKeepsTheFiles) {
  auto store = history::HistoryStore::open(dir_.path() / "history.sqlite3");
  AgentGUI& window = make_window("deepseek-chat", [&](AgentGuiOptions& options) {
    options.history = store;
    options.engine.make_history_recorder = [store](const std::string& model) {
      return std::make_shared<history::ConversationRecorder>(store, model);
    };
  });
  const fs::path file = outside("合同.txt", "甲方乙方");
  const std::unique_ptr<QMimeData> data = files_data({file});
  EXPECT_TRUE(drop_on(*window.chat_area()->viewport(), *data));
  ASSERT_TRUE(attached(window, 1));
  script_answer("已阅");
  send_and_finish(window, QStringLiteral("总结一下"));
  const std::vector<history::ConversationSummary> listed = store->list(10);
  ASSERT_EQ(listed.size(), 1U);

  ASSERT_TRUE(window._new_conversation());
  ASSERT_TRUE(window.open_conversation(listed[0].id));
  process_pending();
  MessageRow* question = nullptr;
  for (MessageRow* row : rows(window)) {
    if (row->role() == BubbleRole::user) question = row;
  }
  ASSERT_NE(question, nullptr);
  // What the user typed, not the lines that name the files for the model.
  EXPECT_EQ(text_of(question->content()), "总结一下");
  EXPECT_EQ(chip_names(chips_in(question->attachments())), (std::vector<std::string>{"合同.txt"}));

  // Edited, the message goes again with its file.
  QTest::mouseClick(question->branch_bar()->take_again_button(), Qt::LeftButton);
  TextBubble* bubble = bubble_in(question);
  ASSERT_TRUE(bubble->editing());
  bubble->selectAll();
  bubble->insertPlainText(QStringLiteral("逐条列出"));
  script_answer("一、二、三");
  QTest::keyClick(bubble, Qt::Key_Return);
  finish_turns(window);
  const Json sent = last_user_message();
  EXPECT_NE(sent["content"].get<std::string>().find("逐条列出"), std::string::npos);
  EXPECT_NE(sent["content"].get<std::string>().find("attachments/合同.txt"), std::string::npos);
  MessageRow* edited = nullptr;
  for (MessageRow* row : rows(window)) {
    if (row->role() == BubbleRole::user) edited = row;
  }
  ASSERT_NE(edited, nullptr);
  EXPECT_EQ(text_of(edited->content()), "逐条列出");
  EXPECT_EQ(chip_names(chips_in(edited->attachments())), (std::vector<std::string>{"合同.txt"}));

  // Regenerated, the answer is asked for with the same message and file.
  const std::size_t before = server_.requests().size();
  QToolButton* regenerate = last_row(window)->branch_bar()->take_again_button();
  ASSERT_EQ(regenerate->text(), "重新生成");
  script_answer("一、二");
  QTest::mouseClick(regenerate, Qt::LeftButton);
  finish_turns(window);
  ASSERT_GT(server_.requests().size(), before);
  EXPECT_EQ(last_user_message(), sent);
}

}  // namespace
}  // namespace quorvel::gui::testing
