/*
 * Builds the window from its generated form and owns that form.
 */
#include "zantroView.h"

#include "ui_zantroView.h"

zantroView::zantroView(QWidget* parent) : QMainWindow(parent), ui(new Ui::zantroView) {
    ui->setupUi(this);
}

zantroView::~zantroView() {
    delete ui;
}
