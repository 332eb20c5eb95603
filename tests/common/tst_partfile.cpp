#include "partfile.h"
#include "resumerecord.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace quorrin;

Q_DECLARE_METATYPE(quorrin::DownloadFailure)

namespace {

const QByteArray Address = "http://127.0.0.1/a.zip";

// The record as a part file of an earlier version carries it: the bytes held as one count.
bool writeCountedRecord(int fd, const QByteArray &url, qint64 total, qint64 held)
{
    const auto set = [fd](const char *name, const QByteArray &value) {
        return ::fsetxattr(fd, name, value.constData(), size_t(value.size()), 0) == 0;
    };
    return set("user.quorrin.validator", "\"v1\"") &&
           set("user.quorrin.total", QByteArray::number(total)) &&
           set("user.quorrin.held", QByteArray::number(held)) && set("user.quorrin.url", url);
}

} // namespace

// What a visible part file left by an earlier run becomes when a download of that target
// starts again.
class TestPartFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void earlierPartFile_data()
    {
        QTest::addColumn<QByteArray>("recordedAddress"); // empty: no record, not ours
        QTest::addColumn<bool>("locked");
        QTest::addColumn<DownloadFailure>("failure");
        QTest::addColumn<bool>("counted"); // the record of an earlier version: one count
        QTest::addColumn<qint64>("continuedFrom");
        QTest::addColumn<QByteArray>("leftForOthers"); // what stays in a.zip.part meanwhile

        const auto none = DownloadFailure::None;
        QTest::newRow("ours, same address")
            << Address << false << none << false << qint64(5) << QByteArray();
        QTest::newRow("ours, same address, recorded as a count")
            << Address << false << none << true << qint64(5) << QByteArray();
        QTest::newRow("ours, another address") << QByteArray("http://127.0.0.1/b.zip") << false
                                               << none << false << qint64(0) << QByteArray();
        QTest::newRow("not ours") << QByteArray() << false << none << false << qint64(0)
                                  << QByteArray("12345678");
        QTest::newRow("in use by another download")
            << Address << true << DownloadFailure::BeingDownloadedElsewhere << false << qint64(0)
            << QByteArray("12345678");
    }

    void earlierPartFile()
    {
        QFETCH(QByteArray, recordedAddress);
        QFETCH(bool, locked);
        QFETCH(DownloadFailure, failure);
        QFETCH(bool, counted);
        QFETCH(qint64, continuedFrom);
        QFETCH(QByteArray, leftForOthers);
        QTemporaryDir directory;
        const QString target = directory.filePath("a.zip");
        const QString visible = target + ".part";
        test::writeFile(visible, "12345678");
        const int other = ::open(QFile::encodeName(visible).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(other >= 0);
        // Five bytes held: the first five, or two ranges with a gap between them.
        ByteRanges held;
        held.add({0, 3});
        held.add({5, 7});
        if (counted)
            QVERIFY(writeCountedRecord(other, recordedAddress, 8, 5));
        else if (!recordedAddress.isEmpty())
            QVERIFY((ResumeRecord{recordedAddress, "\"v1\"", 8, held, {}}).write(other));
        if (locked)
            QCOMPARE(::flock(other, LOCK_EX), 0);
        {
            PartFile file(target, Address);
            QCOMPARE(file.failure(), failure);
            QCOMPARE(file.isOpen(), failure == DownloadFailure::None);
            QCOMPARE(file.size(), continuedFrom);
            if (file.isOpen())
                QCOMPARE(file.temporaryPath() == visible, leftForOthers.isEmpty());
            if (!leftForOthers.isEmpty())
                QCOMPARE(test::contentOf(visible), leftForOthers);
            if (continuedFrom > 0) {
                QCOMPARE(file.record().validator, QByteArray("\"v1\""));
                if (!counted)
                    QCOMPARE(file.held(), held);
                else
                    QCOMPARE(file.held().ranges(), (std::vector<ByteRange>{{0, 5}}));
            }
        }
        ::close(other);
    }

    // The record of a part file that starts over never claims bytes of its old data as held.
    void restartForgetsWhatWasHeld()
    {
        QTemporaryDir directory;
        const QString target = directory.filePath("a.zip");
        PartFile file(target, Address);
        QVERIFY(file.isOpen());
        const QByteArray mebibyte(1 << 20, 'x');
        const auto writeMiB = [&](int count) {
            for (int i = 0; i < count; ++i)
                QVERIFY(
                    file.write(file.size(), mebibyte.constData(), std::size_t(mebibyte.size())));
        };
        writeMiB(24);
        QVERIFY(file.restart());
        writeMiB(9); // one write-back step of new data
        const int fd =
            ::open(QFile::encodeName(target + ".part").constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const std::optional<ResumeRecord> record = ResumeRecord::read(fd);
        ::close(fd);
        if (!record)
            QSKIP("this file system keeps no extended attributes");
        QVERIFY(record->held.bytes() <= file.size());
    }
    // A password in the address is needed to continue, but never written down: the record
    // made for it is found again without it.
    void userInfoNeverRecorded()
    {
        QTemporaryDir directory;
        const QString target = directory.filePath("a.zip");
        const QByteArray secret = "http://user:s3cret@127.0.0.1/a.zip";
        {
            PartFile file(target, secret);
            QVERIFY(file.write(0, "12345", 5));
            file.recordVersion("\"v1\"", 8);
            file.keep();
        }
        const int fd = ::open(QFile::encodeName(target + ".part").constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        QByteArray names(4096, '\0');
        const ssize_t length = ::flistxattr(fd, names.data(), size_t(names.size()));
        if (length <= 0) {
            ::close(fd);
            QSKIP("this file system keeps no extended attributes");
        }
        for (const QByteArray &name : names.left(length).split('\0')) {
            QByteArray value(4096, '\0');
            const ssize_t size = ::fgetxattr(fd, name.constData(), value.data(), 4096);
            QVERIFY(!value.left(std::max<ssize_t>(size, 0)).contains("s3cret"));
        }
        ::close(fd);
        PartFile again(target, secret);
        QCOMPARE(again.size(), qint64(5));
    }

    // Whoever waits for the part file's lock finds it already gone when the lock is free:
    // nobody can take over a file that is being removed.
    void removedBeforeUnlocked()
    {
        QTemporaryDir directory;
        const QString target = directory.filePath("a.zip");
        auto file = std::make_unique<PartFile>(target, Address);
        QVERIFY(file->isOpen());
        const QByteArray enough(1 << 20, 'x'); // enough to get its visible name
        QVERIFY(file->write(0, enough.constData(), std::size_t(enough.size())));
        const int other = ::open(QFile::encodeName(target + ".part").constData(), O_RDWR);
        QVERIFY(other >= 0);
        nlink_t linksWhenLocked = 1;
        std::thread waiter([&] {
            ::flock(other, LOCK_EX);
            struct stat status {};
            ::fstat(other, &status);
            linksWhenLocked = status.st_nlink;
        });
        QTest::qWait(50); // the waiter is blocked on the lock by now
        file.reset();     // neither committed nor kept: removed
        waiter.join();
        ::close(other);
        QCOMPARE(linksWhenLocked, nlink_t(0));
    }
    // A file written in many pieces keeps a record that its next run reads back: as many of
    // its ranges as the record has room for, and never a byte that was not written.
    void manyRangesStillRecorded()
    {
        QTemporaryDir directory;
        const QString target = directory.filePath("a.zip");
        ByteRanges written;
        {
            PartFile file(target, Address);
            const qint64 total = 1000 * 1024;
            file.recordVersion("\"v1\"", total);
            const QByteArray block(512, 'x');
            for (qint64 at = 0; at < total; at += 1024)
                QVERIFY(file.write(at, block.constData(), std::size_t(block.size())));
            written = file.held();
            file.keep();
        }
        PartFile again(target, Address);
        if (!again.isOpen() || again.record().validator.isEmpty())
            QSKIP("this file system keeps no extended attributes");
        // About 240 ranges' texts fit.
        QVERIFY2(again.held().ranges().size() >= 200,
                 qPrintable(QString::number(again.held().ranges().size())));
        for (const ByteRange &range : again.held().ranges())
            QVERIFY(written.contains(range));
    }
    // A process killed mid-transfer never flushed a step of a small file, but the system
    // still has what it wrote: the next run goes on from there.
    void continuedAfterAKill()
    {
        QTemporaryDir directory;
        const QString target = directory.filePath("a.zip");
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            PartFile file(target, Address);
            file.recordVersion("\"v1\"", 1 << 20);
            const QByteArray data(100 << 10, 'x');
            file.write(0, data.constData(), std::size_t(data.size()));
            ::_exit(0); // as a kill would: nothing kept, nothing removed
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        PartFile again(target, Address);
        if (!again.isOpen() || again.record().validator.isEmpty())
            QSKIP("this file system keeps no extended attributes");
        QCOMPARE(again.size(), qint64(100 << 10));
    }
};

QTEST_GUILESS_MAIN(TestPartFile)
#include "tst_partfile.moc"
