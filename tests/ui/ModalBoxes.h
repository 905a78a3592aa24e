#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

// The application object every UI test needs; made once, on first use.
void EnsureApplication();

// Answers the modal windows that the code under test opens, in order, as a user would: a
// timer polls for the active modal window, records what it shows and runs the next answer on
// it. A window nobody expected is recorded and rejected, so a test fails instead of hanging.
class ModalBoxes : public QObject {
public:
    struct Box {
        QString className;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        bool hasParent = false;
        // Whether the text is shown as written, never as markup.
        bool plain = true;

        bool operator==(const Box&) const = default;
    };
    using Answer = std::function<void(QWidget*)>;

    ModalBoxes();

    // Runs answer on the next modal window.
    void Then(Answer answer);
    // Clicks one of the standard buttons of the next modal message box.
    void ThenPress(QMessageBox::StandardButton button);

    const std::vector<Box>& Seen() const { return seen; }
    std::size_t Pending() const { return answers.size(); }

    // A critical or information box as the system shows them.
    static Box Critical(const QString& title, const QString& text, bool hasParent = true);
    static Box Information(const QString& title, const QString& text, bool hasParent = true);
    static Box Question(const QString& title, const QString& text);

private:
    void Poll();

    QTimer timer;
    std::deque<Answer> answers;
    std::vector<Box> seen;
};

// Prints a box in test failure messages.
void PrintTo(const ModalBoxes::Box& box, std::ostream* out);
