// zantroView: plays a simulation output file back in 3-D.
#include <QApplication>

#include "zantroView.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    zantroView window;
    window.show();
    return application.exec();
}
