#pragma once

#include <QString>

class QFont;
class QLabel;
class QPushButton;
class QWidget;

namespace quorvel::gui {

// A button of the start-up windows: hand cursor, never focused, and never the default button —
// Return is handled by the entries themselves, and a default button would act a second time.
QPushButton* make_gate_button(const char* object_name, const QString& text, const QFont& font,
                              QWidget* parent);

// A label of the start-up windows, its background painted from their style sheets.
QLabel* make_gate_label(const QString& text, const QFont& font, QWidget* parent);

}  // namespace quorvel::gui
