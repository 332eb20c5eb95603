#include "entrynaming.h"

#include <QTest>

using namespace quorrin;
using namespace quorrin::downloader;

class TestEntryNaming : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fileName_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "http://host/dir/file.zip" << true << "file.zip";
        QTest::newRow("query stays") << "http://h/get?id=1/x" << true << "x";
        QTest::newRow("query after name") << "http://h/f.zip?x=1" << true << "f.zip?x=1";
        QTest::newRow("ends with slash") << "http://host/dir/" << true << "";
        QTest::newRow("scheme only") << "http://" << true << "";
        QTest::newRow("no slash") << "host.zip" << false << "";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("control characters dropped") << "http://h/a\x1b[31m\a\tb.zip\r\n"
                                                    << true << "a[31mb.zip";
        QTest::newRow("DEL and C1 controls dropped, a no-break space kept")
            << QStringLiteral("http://h/a\u007f\u0085b\u009f\u00a0c.zip") << true
            << QStringLiteral("ab\u00a0c.zip");
        QTest::newRow("blanks around the address") << "  http://h/f.zip \t" << true << "f.zip";
        QTest::newRow("blank inside the name stays") << "http://h/a b.zip" << true << "a b.zip";
        QTest::newRow("password of an address without path")
            << "http://alice:secret@host" << true << "host";
        QTest::newRow("at sign in the query of an address without path")
            << "http://alice@host?to=a@b" << true << "host?to=a@b";
        QTest::newRow("at sign in a path's name stays") << "http://h/a@b.zip" << true << "a@b.zip";
        QTest::newRow("dot segment") << "http://h/dir/." << true << "";
        QTest::newRow("dot dot segment") << "http://h/dir/.." << true << "";
        QTest::newRow("dots in a longer name stay") << "http://h/..." << true << "...";
    }
    void fileName()
    {
        QFETCH(QString, address);
        QFETCH(bool, found);
        QFETCH(QString, name);
        const std::optional<QString> result = fileNameFromAddress(address);
        QCOMPARE(result.has_value(), found);
        if (found)
            QCOMPARE(*result, name);
    }

    void sameDirectory_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // "-" when no path is proposed
        QTest::newRow("file replaced") << "/home/u/DL/a.zip"
                                       << "b.zip"
                                       << "/home/u/DL/b.zip";
        QTest::newRow("directory kept") << "/home/u/DL/"
                                        << "b.zip"
                                        << "/home/u/DL/b.zip";
        QTest::newRow("empty name") << "/home/u/DL/a.zip"
                                    << ""
                                    << "/home/u/DL/";
        QTest::newRow("root") << "/a"
                              << "b"
                              << "/b";
        QTest::newRow("no separator") << "a.zip"
                                      << "b.zip"
                                      << "-";
        QTest::newRow("backslash is no separator") << "C:\\DL\\a.zip"
                                                   << "b"
                                                   << "-";
    }
    void sameDirectory()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const std::optional<QString> result = pathInSameDirectory(path, name);
        QCOMPARE(result.value_or(QStringLiteral("-")), expected);
    }

    void lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("LF") << "http://a/1\nhttp://a/2" << QStringList{"http://a/1", "http://a/2"};
        QTest::newRow("CR LF, blanks and blank lines")
            << "  http://a/1 \r\n\r\n \t\r\nhttp://a/2\r\n"
            << QStringList{"http://a/1", "http://a/2"};
        QTest::newRow("CR alone") << "http://a/1\rhttp://a/2"
                                  << QStringList{"http://a/1", "http://a/2"};
        QTest::newRow("nothing but blanks") << " \n\n " << QStringList{};
    }
    void lines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(addressLines(text), lines);
    }
};

QTEST_APPLESS_MAIN(TestEntryNaming)
#include "tst_entrynaming.moc"
