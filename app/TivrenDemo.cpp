// TivrenDemo: one window that drives a receipt printer through libtivren.
#include <QApplication>

#include "main.h"

int main()
{
    // The program takes no arguments; the toolkit gets only the program name.
    char name[] = "TivrenDemo";
    char* arguments[] = {name, nullptr};
    int count = 1;
    QApplication application(count, arguments);
    QApplication::setApplicationName(QStringLiteral("TivrenDemo"));
    QApplication::setApplicationVersion(QStringLiteral(TIVRENDEMO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("tivrendemo"));

    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
