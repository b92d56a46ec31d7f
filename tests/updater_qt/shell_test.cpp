// A web page goes to xdg-open as one argument, never through a shell.

#include "shell_control.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace updater::qtui {
namespace {

TEST(Shell, OpensThePageWithTheAddressAsOneArgument)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString record = folder.filePath("arguments");
    QFile fake(folder.filePath("xdg-open"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    // Writes each argument on a line of its own, to a temporary name first so that the test
    // never reads half a file.
    fake.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                   .arg(record)
                   .toUtf8());
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", folder.path().toUtf8() + ":" + path);
    const std::string url = "https://support.example/index.cfm?p=Software&x=1;touch pwned $(id) 'q'";
    ShellControl().openWebPage(url);
    qputenv("PATH", path);

    QDeadlineTimer deadline(5000);
    while (!QFile::exists(record) && !deadline.hasExpired()) {
        QThread::msleep(5);
    }
    QFile written(record);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << "xdg-open was not started";
    EXPECT_EQ(written.readAll().toStdString(), "1\n" + url + "\n");
}

} // namespace
} // namespace updater::qtui
