#pragma once

#include <QString>
#include <QtTest>

// Every library path is built from QCoreApplication::applicationDirPath(), so
// each test run gets an application folder of its own: the test executable is
// copied into a fresh temporary folder and run from there, and the folder is
// removed afterwards.
namespace zr_test {

// Copies the running executable into a temporary folder and runs it there,
// unless this process already is that copy (returns -1 then).
int runRelocated(int argc, char **argv);

// Windows tests draw offscreen unless told otherwise: under wine the
// variables ctest sets do not reach the program, and Qt Test rejects a
// -platform argument in the tests that make no QGuiApplication.
void useOffscreenPlatformOnWindows();

// Removes everything in the application folder except the executable, so each
// test function starts from an empty folder.
void clearAppFolder();

// Writes a file (and its folders) below the application folder.
void writeAppFile(const QString &relativePath, const QByteArray &content);
QByteArray readAppFile(const QString &relativePath);

// Makes link a symbolic link to target (which need not exist). False where
// the system does not let this user make one (Windows without the right).
bool makeSymbolicLink(const QString &target, const QString &link);

// Path of a fixture beside the test's source (ZR_TEST_SOURCE_DIR is set per
// test executable by zr_add_test).
#ifdef ZR_TEST_SOURCE_DIR
inline QString fixturePath(const QString &name)
{
    return QStringLiteral(ZR_TEST_SOURCE_DIR) + QLatin1Char('/') + name;
}
#endif

} // namespace zr_test

#define ZR_TEST_MAIN_IMPL(AppClass, TestClass)                                                                         \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        const int relocated = zr_test::runRelocated(argc, argv);                                                       \
        if (relocated >= 0)                                                                                            \
            return relocated;                                                                                          \
        zr_test::useOffscreenPlatformOnWindows();                                                                      \
        AppClass app(argc, argv);                                                                                      \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestClass tc;                                                                                                  \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

// Widget tests.
#define ZR_TEST_MAIN(TestClass) ZR_TEST_MAIN_IMPL(QApplication, TestClass)
// Codec, file and log tests.
#define ZR_TEST_GUILESS_MAIN(TestClass) ZR_TEST_MAIN_IMPL(QCoreApplication, TestClass)
