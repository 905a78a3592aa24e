/*
 * Lays out a small form in code and keeps its answers in plain members for the caller to read. OK
 * and Cancel lead through accept and reject to the finished signal, which runs DoneDialog to copy
 * the widgets' state. Until then the getters give an empty name and false, even though the check
 * box starts ticked.
 */
#include "NewConfigurationDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

NewConfigurationDialog::NewConfigurationDialog() {
    setObjectName("NewConfigurationDialog");
    resize(527, 112);
    // The same 112 as the starting height, so the user can widen the dialog but not make it
    // taller.
    setMaximumSize(QWIDGETSIZE_MAX, 112);
    setWindowTitle(tr("Dialog"));

    hboxLayout = new QHBoxLayout(this);
    hboxLayout->setObjectName("hboxLayout");
    // Made without a parent: addLayout below hands it to hboxLayout, which is the dialog's own
    // layout.
    vboxLayout = new QVBoxLayout();
    vboxLayout->setObjectName("vboxLayout");

    label = new QLabel(this);
    label->setObjectName("label");
    label->setText(tr("Enter configuration name"));
    vboxLayout->addWidget(label);

    leConfigurationName = new QLineEdit(this);
    leConfigurationName->setObjectName("leConfigurationName");
    vboxLayout->addWidget(leConfigurationName);

    hboxLayout1 = new QHBoxLayout();
    hboxLayout1->setObjectName("hboxLayout1");
    bCopyCurrentConfiguration = new QCheckBox(this);
    bCopyCurrentConfiguration->setObjectName("bCopyCurrentConfiguration");
    bCopyCurrentConfiguration->setText(tr("Copy current configuration"));
    bCopyCurrentConfiguration->setChecked(true);
    hboxLayout1->addWidget(bCopyCurrentConfiguration);

    buttonBox = new QDialogButtonBox(this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    hboxLayout1->addWidget(buttonBox);

    vboxLayout->addLayout(hboxLayout1);
    hboxLayout->addLayout(vboxLayout);

    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(this, &QDialog::finished, this, &NewConfigurationDialog::DoneDialog);
}

void NewConfigurationDialog::DoneDialog(int) {
    // The name is taken as typed, neither trimmed nor checked, so it can be empty.
    configurationName = leConfigurationName->text().toLocal8Bit().toStdString();
    copyCurrentConfiguration = bCopyCurrentConfiguration->isChecked();
}
