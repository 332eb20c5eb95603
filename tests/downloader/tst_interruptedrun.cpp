#include "entrynaming.h"
#include "interruptedrunrecord.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorrin;
using namespace quorrin::downloader;

namespace {

InterruptedEntry entryFor(const QString &address, const QString &directory = "/home/u/DL/")
{
    const QString name = fileNameFromAddress(address).value_or(QString());
    return {name, address, directory + name};
}

QList<InterruptedEntry> entriesNamed(int count)
{
    QList<InterruptedEntry> entries;
    for (int i = 0; i < count; ++i)
        entries << entryFor(QStringLiteral("http://host/f%1.zip").arg(i));
    return entries;
}

// A record around `entries`, a JSON array's text, with the marker and version given.
QByteArray recordAround(const QByteArray &entries, const QByteArray &version = "1",
                        const QByteArray &marker = "\"quorrin-interrupted-downloads\"")
{
    return "{\"format\": " + marker + ", \"version\": " + version + ", \"entries\": " + entries +
           "}\n";
}

QByteArray oneEntry(const QByteArray &row, const QByteArray &address, const QByteArray &path)
{
    return "[{\"row\": \"" + row + "\", \"address\": \"" + address + "\", \"path\": \"" + path +
           "\"}]";
}

// The kind of what stands at `path` (a link itself, not what it points to); 0 for nothing.
mode_t typeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

const QByteArray GoodEntry = oneEntry("a.zip", "http://h/a.zip", "/DL/a.zip");

} // namespace

class TestInterruptedRun : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString at(const QString &name) const { return m_dir->filePath(name); }
    QString record() const { return at(InterruptedRunFileName); }
    QStringList files() const
    {
        return QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void refuses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = recordAround(GoodEntry);
        QVERIFY(parseInterruptedRun(good)); // each row below spoils this one
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("a.zip http://h/a.zip /DL/a.zip\n");
        QTest::newRow("another program's marker")
            << recordAround(GoodEntry, "1", "\"other-downloads\"");
        QTest::newRow("another version") << recordAround(GoodEntry, "3");
        QTest::newRow("version as text") << recordAround(GoodEntry, "\"1\"");
        QTest::newRow("member of another version")
            << good.left(good.lastIndexOf('}')) + ", \"paused\": true}";
        QTest::newRow("cut short") << good.left(good.size() - 8);
        QTest::newRow("garbage after it") << good + "{}";
        QTest::newRow("invalid UTF-8")
            << recordAround(oneEntry("a.zip", "http://h/a.zip", "/DL/\xff/a.zip"));
        QTest::newRow("half a surrogate pair")
            << recordAround(oneEntry("a.zip", "http://h/a.zip", "/DL/\\ud800/a.zip"));
        QTest::newRow("raw NUL") << recordAround(
            oneEntry("a.zip", "http://h/a.zip", QByteArray("/DL/\0/a.zip", 11)));
        QTest::newRow("a list, not a record") << "[" + good + "]";
        QTest::newRow("entries not a list") << recordAround("{}");
        QTest::newRow("no entries") << recordAround("[]");
        QTest::newRow("more than the queue holds")
            << serializeInterruptedRun(entriesNamed(MaxQueueEntries + 1));
        QTest::newRow("entry not an object") << recordAround("[\"a.zip\"]");
        QTest::newRow("entry without path")
            << recordAround("[{\"row\": \"a.zip\", \"address\": \"http://h/a.zip\", "
                            "\"size\": \"/DL/a.zip\"}]");
        QTest::newRow("row not text")
            << recordAround("[{\"row\": 1, \"address\": \"http://h/1\", \"path\": \"/DL/1\"}]");
        QTest::newRow("row not the address's name")
            << recordAround(oneEntry("b.zip", "http://h/a.zip", "/DL/a.zip"));
        QTest::newRow("address without /") << recordAround(oneEntry("", "a.zip", "/DL/a.zip"));
        QTest::newRow("line break in the address")
            << recordAround(oneEntry("ab.zip", "http://h/a\\nb.zip", "/DL/ab.zip"));
        QTest::newRow("line break in the path")
            << recordAround(oneEntry("a.zip", "http://h/a.zip", "/DL/a\\r.zip"));
        QTest::newRow("first row reads as the placeholder")
            << serializeInterruptedRun({entryFor("http://h/" + QueuePlaceholder)});
        const QByteArray two = serializeInterruptedRun(entriesNamed(2));
        QTest::newRow("a log after a record of the first version") << good + "0\n";
        QTest::newRow("an ended index past the entries") << two + "2\n";
        QTest::newRow("an ended index with a sign") << two + "+1\n";
        QTest::newRow("an ended index with a leading zero") << two + "01\n";
        QTest::newRow("a log line that is neither") << two + "paused\n";
        QTest::newRow("an added entry the queue could not hold")
            << two + "{\"row\": \"b.zip\", \"address\": \"http://h/a.zip\", \"path\": \"a\"}\n";
        QTest::newRow("more than the queue holds once added")
            << serializeInterruptedRun(entriesNamed(MaxQueueEntries)) +
                   loggedEntry(entryFor("http://h/one-more.zip"));
        QTest::newRow("the first entry left reads as the placeholder")
            << serializeInterruptedRun(
                   {entryFor("http://h/a.zip"), entryFor("http://h/" + QueuePlaceholder)}) +
                   loggedEnd(0);
    }
    void refuses()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(parseInterruptedRun(bytes), std::nullopt);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QList<InterruptedEntry>>("entries");
        QTest::newRow("what a paste may queue") << QList<InterruptedEntry>{
            entryFor("http://alice:s%40cret@host/été \"1\".zip?x=1&y=\\", "/DL/a\\b/"),
            entryFor("  http://host/dir/  "), // an empty name, blanks kept
            entryFor("ftp://host/\t😀.iso", "/tmp/\u00a0/"),
            entryFor("http://host/b.zip", "b.zip"), // a path edited into a bare name
            // the placeholder's name makes the queue read as empty in the first row only
            entryFor("http://h/" + QueuePlaceholder)};
        QTest::newRow("a byte order mark opening a name and a path")
            << QList<InterruptedEntry>{entryFor("http://host/\uFEFFa.zip", "\uFEFF/DL/")};
        QTest::newRow("control characters, and a character that begins as the mark does")
            << QList<InterruptedEntry>{
                   entryFor("http://host/\x01a\x1f\uFFFD.zip", "/DL/\x7f\uFEFF/")};
        QTest::newRow("a full queue") << entriesNamed(MaxQueueEntries);
    }
    void roundTrip()
    {
        QFETCH(QList<InterruptedEntry>, entries);
        QCOMPARE(parseInterruptedRun(serializeInterruptedRun(entries)), entries);
    }

    // The run's log tells what ended and what was added since its entries were written; a
    // crash in the middle of a line leaves a line that is not there yet.
    void log_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QList<int>>("left"); // of the four entries f0..f3, then f4 added
        QTest::newRow("nothing ended") << QByteArray() << QList<int>{0, 1, 2, 3};
        QTest::newRow("ended out of order, one twice")
            << loggedEnd(2) + loggedEnd(0) + loggedEnd(2) << QList<int>{1, 3};
        QTest::newRow("an entry added, then one ended")
            << loggedEntry(entryFor("http://host/f4.zip")) + loggedEnd(1) << QList<int>{0, 2, 3, 4};
        QTest::newRow("an added entry ended")
            << loggedEntry(entryFor("http://host/f4.zip")) + loggedEnd(4) << QList<int>{0, 1, 2, 3};
        QTest::newRow("a last line cut short") << loggedEnd(3) + "1" << QList<int>{0, 1, 2};
        QTest::newRow("an added entry cut short")
            << loggedEntry(entryFor("http://host/f4.zip")).chopped(5) << QList<int>{0, 1, 2, 3};
        QTest::newRow("all ended")
            << loggedEnd(0) + loggedEnd(1) + loggedEnd(2) + loggedEnd(3) << QList<int>{};
    }
    void log()
    {
        QFETCH(QByteArray, log);
        QFETCH(QList<int>, left);
        const QList<InterruptedEntry> all = entriesNamed(5);
        QList<InterruptedEntry> expected;
        for (const int index : left)
            expected << all.at(index);
        QCOMPARE(parseInterruptedRun(serializeInterruptedRun(all.first(4)) + log), expected);
    }

    // What one window wrote, the next one reads; a run's end removes it.
    void keptAcrossWindows()
    {
        const QList<InterruptedEntry> entries = entriesNamed(3);
        QVERIFY(InterruptedRunRecord(m_dir->path()).write(entries));
        QCOMPARE(InterruptedRunRecord(m_dir->path()).read(), entries);
        {
            const InterruptedRunRecord owner(m_dir->path());
            QVERIFY(owner.write(entries.mid(1)));
            QCOMPARE(owner.read(), entries.mid(1));
            QVERIFY(owner.write({})); // no entry left: no record
            QVERIFY(!QFileInfo::exists(record()));
            QVERIFY(owner.write(entries));
            QVERIFY(owner.remove());
            QVERIFY(owner.remove()); // nothing to remove is no failure
        }
        QCOMPARE(InterruptedRunRecord(m_dir->path()).read(), QList<InterruptedEntry>{});
        QCOMPARE(files(), QStringList{InterruptedRunLockName});
    }

    // An address may carry a password: the record is its user's alone, whatever the umask,
    // also where an earlier record could be read by others.
    void readableByItsUserAlone()
    {
        test::writeFile(record(), "{}");
        QVERIFY(QFile::setPermissions(record(), QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ReadGroup | QFile::ReadOther));
        const mode_t umask = ::umask(0);
        const auto restore = qScopeGuard([&] { ::umask(umask); });
        const InterruptedRunRecord owner(m_dir->path());
        QVERIFY(owner.write(entriesNamed(1)));
        for (const QString &name : {InterruptedRunFileName, InterruptedRunLockName}) {
            struct stat status {};
            QCOMPARE(::stat(QFile::encodeName(at(name)).constData(), &status), 0);
            QCOMPARE(status.st_mode & 07777, mode_t(0600));
        }
    }

    // A write cut short (here by the file size limit, as a full disk would) leaves the old
    // record whole and no half-written file.
    void failedWriteKeepsTheOldRecord()
    {
        const InterruptedRunRecord owner(m_dir->path());
        QVERIFY(owner.write(entriesNamed(2)));
        const QByteArray old = test::contentOf(record());
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = limit;
        small.rlim_cur = 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const Result<> written = owner.write(entriesNamed(100));
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, oldSignal);
        QVERIFY(!written);
        QVERIFY(!written.cause().isEmpty());
        QCOMPARE(test::contentOf(record()), old);
        QCOMPARE(files(), (QStringList{InterruptedRunFileName, InterruptedRunLockName}));
    }

    // A write that a crash stopped before its rename leaves a temporary: the next start
    // removes it, and reads the record it never replaced.
    void crashLeftoversGo()
    {
        QVERIFY(InterruptedRunRecord(m_dir->path()).write(entriesNamed(1)));
        const QString leftover = "." + InterruptedRunFileName + ".Ab12Cd";
        const QString other = "." + InterruptedRunFileName + ".Ab12Cd.keep";
        test::writeFile(at(leftover), "{\"format\": \"quorrin-in");
        test::writeFile(at(other));
        QCOMPARE(InterruptedRunRecord(m_dir->path()).read(), entriesNamed(1));
        QVERIFY(!QFileInfo::exists(at(leftover)));
        QVERIFY(QFileInfo::exists(at(other)));
    }

    void setAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a record of ours") << "file";
        QTest::newRow("a directory") << "directory";
        QTest::newRow("a FIFO, never waited on") << "fifo";
        QTest::newRow("a link to a record, not followed") << "link";
    }
    void setAside()
    {
        QFETCH(QString, kind);
        const QString elsewhere = at("elsewhere.json");
        test::writeFile(elsewhere, serializeInterruptedRun(entriesNamed(1)));
        if (kind == "file")
            test::writeFile(record(), "{\"format\": \"quorrin-interrupted-downloads\", \"ver");
        else if (kind == "directory")
            QVERIFY(QDir().mkdir(record()));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(record()).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(elsewhere, record()));
        const mode_t type = typeOf(record());
        const QByteArray content = kind == "file" ? test::contentOf(record()) : QByteArray();

        QCOMPARE(InterruptedRunRecord(m_dir->path()).read(), QList<InterruptedEntry>{});
        QCOMPARE(typeOf(record()), mode_t(0));
        const QString aside = record() + ".bad-1";
        QCOMPARE(typeOf(aside), type);
        if (kind == "file")
            QCOMPARE(test::contentOf(aside), content);
        else if (kind == "link")
            QCOMPARE(QFileInfo(aside).symLinkTarget(), elsewhere);
        QVERIFY(parseInterruptedRun(test::contentOf(elsewhere)));
    }

    // Earlier set-aside records stay as they were; the new one takes the next free number.
    void setAsideNeverReplaces()
    {
        test::writeFile(record() + ".bad-1", "first");
        QVERIFY(QFile::link(at("nowhere"), record() + ".bad-2")); // a dangling link counts
        for (const char *bad : {"third", "fourth"}) {
            test::writeFile(record(), bad);
            QCOMPARE(InterruptedRunRecord(m_dir->path()).read(), QList<InterruptedEntry>{});
        }
        QCOMPARE(test::contentOf(record() + ".bad-1"), QByteArray("first"));
        QCOMPARE(QFileInfo(record() + ".bad-2").symLinkTarget(), at("nowhere"));
        QCOMPARE(test::contentOf(record() + ".bad-3"), QByteArray("third"));
        QCOMPARE(test::contentOf(record() + ".bad-4"), QByteArray("fourth"));
        QVERIFY(!QFileInfo::exists(record()));
    }

    // A record that could not be opened for want of a file descriptor may be whole: it stays.
    void shortOfDescriptorsSetsNothingAside()
    {
        const QList<InterruptedEntry> entries = entriesNamed(1);
        const InterruptedRunRecord owner(m_dir->path());
        QVERIFY(owner.write(entries));
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        rlimit none = limit;
        none.rlim_cur = rlim_t(lowestFree);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none), 0);
        const QList<InterruptedEntry> read = owner.read();
        ::setrlimit(RLIMIT_NOFILE, &limit);
        QCOMPARE(read, QList<InterruptedEntry>{});
        QCOMPARE(owner.read(), entries);
    }

    // A second window neither reads, sets aside, replaces nor removes the first one's record.
    void secondOwnerTouchesNothing()
    {
        auto first = std::make_unique<InterruptedRunRecord>(m_dir->path());
        QVERIFY(first->owned());
        test::writeFile(record(), "not a record");
        const InterruptedRunRecord second(m_dir->path());
        QVERIFY(!second.owned());
        QCOMPARE(second.read(), QList<InterruptedEntry>{});
        QVERIFY(!second.write(entriesNamed(1)));
        QVERIFY(!second.write({}));
        QVERIFY(!second.remove().cause().isEmpty());
        QCOMPARE(test::contentOf(record()), QByteArray("not a record"));
        QCOMPARE(files(), (QStringList{InterruptedRunFileName, InterruptedRunLockName}));
        first.reset(); // the lock goes with its owner
        QVERIFY(InterruptedRunRecord(m_dir->path()).owned());
    }

    // A program the window starts (the updater) must not keep the lock after the window ends.
    void startedProgramDoesNotInheritTheLock()
    {
        auto owner = std::make_unique<InterruptedRunRecord>(m_dir->path());
        QProcess child;
        child.start("sleep", {"30"});
        QVERIFY(child.waitForStarted());
        const auto stop = qScopeGuard([&] { child.kill(), child.waitForFinished(); });
        owner.reset();
        QVERIFY(InterruptedRunRecord(m_dir->path()).owned());
    }

    void noLockNoRecord_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("data directory gone") << "gone";
        QTest::newRow("a directory in the lock file's place") << "directory";
        QTest::newRow("a link in the lock file's place") << "link";
        QTest::newRow("read-only data directory") << "read-only";
    }
    void noLockNoRecord()
    {
        QFETCH(QString, kind);
        const QString data = kind == "gone" ? at("gone") : m_dir->path();
        const QByteArray bad = "not a record";
        test::writeFile(record(), bad);
        if (kind == "directory")
            QVERIFY(QDir().mkdir(at(InterruptedRunLockName)));
        else if (kind == "link")
            QVERIFY(QFile::link(at("nowhere"), at(InterruptedRunLockName)));
        bool mounted = false;
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                QProcess::execute("umount", {data});
            QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        if (kind == "read-only") {
            QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::ExeOwner));
            // Root writes whatever the permission bits say; a read-only mount stops root too.
            if (::access(QFile::encodeName(data).constData(), W_OK) == 0)
                mounted = QProcess::execute("mount", {"-o", "bind,ro", data, data}) == 0;
            if (::access(QFile::encodeName(data).constData(), W_OK) == 0)
                QSKIP("this user may write into a read-only directory and cannot mount one");
        }

        const InterruptedRunRecord record(data);
        QVERIFY(!record.owned());
        QCOMPARE(record.read(), QList<InterruptedEntry>{});
        QVERIFY(!record.write(entriesNamed(1)).cause().isEmpty());
        QVERIFY(!record.remove());
        QCOMPARE(test::contentOf(this->record()), bad);
    }
};

QTEST_GUILESS_MAIN(TestInterruptedRun)
#include "tst_interruptedrun.moc"
