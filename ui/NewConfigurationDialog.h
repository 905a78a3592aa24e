#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

// Asks for the name of a new configuration and whether it copies the current one.
class NewConfigurationDialog : public QDialog {
    Q_OBJECT

public:
    NewConfigurationDialog();

    // Both answers are recorded when the dialog finishes, whatever the result.
    std::string GetConfigurationName() const { return configurationName; }
    bool GetCopyCurrentConfiguration() const { return copyCurrentConfiguration; }

public slots:
    void DoneDialog(int result);

private:
    QHBoxLayout* hboxLayout;
    QVBoxLayout* vboxLayout;
    QLabel* label;
    QLineEdit* leConfigurationName;
    QHBoxLayout* hboxLayout1;
    QCheckBox* bCopyCurrentConfiguration;
    QDialogButtonBox* buttonBox;

    std::string configurationName;
    bool copyCurrentConfiguration = false;
};
