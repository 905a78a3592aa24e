/*
 * Answers modal windows from inside the event loop, so a test can call code that blocks on a
 * message box. The constructor starts a timer whose ticks reach Poll() even while a box runs its
 * own event loop on the same thread. Then() and ThenPress() queue answers before the blocking
 * call, and Poll() takes one from the front per window. What was shown collects in seen, to be
 * compared with the boxes that Critical(), Information() and Question() build.
 */
#include "ModalBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTest>

#include <ostream>

namespace {

const char* answeredProperty = "modalBoxesAnswered";

} // namespace

void EnsureApplication() {
    if (QApplication::instance() == nullptr) {
        // QApplication keeps references to argc and argv for as long as it lives, so they are
        // static and not locals of this call.
        static int argc = 1;
        static char name[] = "joyvane-ui-test";
        static char* argv[] = {name, nullptr};
        // Lives to the end of the process, like the program's own application object.
        new QApplication(argc, argv);
    }
}

ModalBoxes::ModalBoxes() {
    EnsureApplication();
    connect(&timer, &QTimer::timeout, this, &ModalBoxes::Poll);
    timer.start(5);
}

void ModalBoxes::Then(Answer answer) {
    answers.push_back(std::move(answer));
}

void ModalBoxes::ThenPress(QMessageBox::StandardButton button) {
    Then([button](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        // A dialog of another kind, or a message box without this button, is rejected so that the
        // blocked caller goes on.
        if (box == nullptr || box->button(button) == nullptr) {
            qobject_cast<QDialog*>(window)->reject();
            return;
        }
        QTest::mouseClick(box->button(button), Qt::LeftButton);
    });
}

ModalBoxes::Box ModalBoxes::Critical(const QString& title, const QString& text, bool hasParent) {
    // plain keeps its default of true, so a shown box equals this one only if its text format is
    // Qt::PlainText.
    return {"QMessageBox", QMessageBox::Critical, title, text, hasParent};
}

ModalBoxes::Box ModalBoxes::Information(const QString& title, const QString& text, bool hasParent) {
    return {"QMessageBox", QMessageBox::Information, title, text, hasParent};
}

ModalBoxes::Box ModalBoxes::Question(const QString& title, const QString& text) {
    return {"QMessageBox", QMessageBox::Question, title, text, true};
}

void ModalBoxes::Poll() {
    QWidget* window = QApplication::activeModalWidget();
    // Boxes shown one after the other may share an address, so each is marked once answered.
    if (window == nullptr || !window->isVisible() || window->property(answeredProperty).toBool()) {
        return;
    }
    window->setProperty(answeredProperty, true);
    Box box{window->metaObject()->className(), QMessageBox::NoIcon, window->windowTitle(),
            QString(), window->parentWidget() != nullptr};
    if (auto* messageBox = qobject_cast<QMessageBox*>(window)) {
        box.icon = messageBox->icon();
        box.text = messageBox->text();
        box.plain = messageBox->textFormat() == Qt::PlainText;
    }
    seen.push_back(box);
    if (answers.empty()) {
        if (auto* dialog = qobject_cast<QDialog*>(window)) {
            dialog->reject();
        }
        return;
    }
    // Taken off the queue before it runs, so Pending() counts only the answers not yet begun.
    const Answer answer = std::move(answers.front());
    answers.pop_front();
    answer(window);
}

void PrintTo(const ModalBoxes::Box& box, std::ostream* out) {
    *out << box.className.toStdString() << " icon " << box.icon << " \"" << box.title.toStdString()
         << "\" \"" << box.text.toStdString() << "\""
         << (box.hasParent ? " with parent" : " without parent")
         << (box.plain ? "" : ", text may be read as markup");
}
