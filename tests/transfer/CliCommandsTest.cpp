// quillfen-cli's commands that change the book, its look-ups for mail programs and
// what a user expects of any command: each run as a user runs it, on a real book.

#include "CliFixture.h"

#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "BookEntries.h"
#include "VCardMapping.h"

namespace {

using quillfen::test::Cli;
using quillfen::test::Result;
namespace tags = quillfen::vcard::tags;

// Three contacts and a group whose MEMBER lines name them by UID. The two Bob Lees share a name on
// purpose, so that only their UIDs tell them apart. Ann has one address with a type and one
// without, which gives listings an empty last field. Many expected counts below (three members of
// Team, two hits for "lee") rest on this text, so a change here reaches most of the tests.
const QByteArray kCards = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ann\r\nFN:Ann Möhrke\r\nEMAIL;TYPE=work:ann@example.org\r\n"
                          "EMAIL:ann.home@example.org\r\nTEL;TYPE=cell:+44 (20) 7946-0000\r\nORG:Acme\r\nEND:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:bob-1\r\nFN:Bob Lee\r\nEMAIL:bob@example.org\r\nEND:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:bob-2\r\nFN:Bob Lee\r\nEMAIL:bob@work.example\r\nEND:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:team\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:ann\r\n"
                          "MEMBER:urn:uuid:bob-1\r\nMEMBER:urn:uuid:bob-2\r\nEND:VCARD\r\n";

// Tests change the book through Run and then judge the result without trusting the commands: by
// the raw bytes of the file, or through a book opened afresh by the helpers below.
class CliCommands : public Cli {
protected:
    // The cards go in through the import command itself, so every test starts from a book that the
    // program wrote. If that import fails, the ASSERT ends SetUp with a fatal failure and
    // GoogleTest does not run the test's body.
    void SetUp() override
    {
        Cli::SetUp();
        const QString file = Path(QStringLiteral("cards.vcf"));
        WriteFile(file, kCards);
        const Result imported = Run(Book() + QStringList{"import", file});
        ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    }

    // The whole file is compared, not its contacts, so a refused command that rewrites the book
    // with the same contents but different bytes is noticed as well.
    QByteArray BookBytes() const { return ReadFile(QString::fromStdString(bookPath_)); }

    // A field of the contact with that UID, as the windows' access layer reads it.
    QString Field(const QString &uid, quint32 tag) const
    {
        // Opened anew at each call, so the value comes from what the last command left in the file
        // and not from objects loaded earlier.
        auto book = Open();
        for (int i = 0; i < book->ContactCount(); ++i)
            if (quillfen::transfer::uidOf(*book->Contacts(i), false) == uid)
                return QString::fromStdString(book->Contacts(i)->GetProp(tag).ToTextLenient());
        // A text no field here holds, so that a missing contact is not taken for an empty field: a
        // check against QString() fails if the contact itself is gone.
        return QStringLiteral("(no such contact)");
    }

    // Counts the members of the first group with exactly this name. A group without members gives
    // 0 and a missing group gives -1; the tests rely on the difference, as for Staff (emptied, 0)
    // and Choir (never made, -1).
    int Members(const char *group) const
    {
        auto book = Open();
        for (int i = 0; i < book->DistListCount(); ++i)
            if (book->DistLists(i)->GetProp(tags::DisplayName).ToTextLenient() == group)
                return book->DistLists(i)->MemberCount();
        return -1;
    }

    // An editor: a shell script that is given the card's file, counts its runs and keeps
    // a copy of what each run was given.
    QStringList Editor(const QString &script)
    {
        const QString path = Path(QStringLiteral("editor.sh"));
        // The copy is made before the given script runs, so it shows the file as the command
        // handed it over. The script can use $n, the number of this run, and $1, the card's file.
        // Without a .runs file the count starts at 0, so the first run has n=1 and leaves
        // editor.sh.given1.
        WriteFile(path, ("#!/bin/sh\nn=$(cat \"$0.runs\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$0.runs\"\n"
                         "cp \"$1\" \"$0.given$n\"\n" + script)
                            .toUtf8());
        // EDITOR names the script by its path alone, so it needs the execute bit to be started.
        // VISUAL is passed as empty beside it, so that a value set where the tests run does not
        // choose another editor.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return {QStringLiteral("EDITOR=") + path, QStringLiteral("VISUAL=")};
    }
    QByteArray Given(int run) const { return ReadFile(Path(QStringLiteral("editor.sh.given%1").arg(run))); }
};

TEST_F(CliCommands, AMissingBookIsRefusedUnlessTheCommandMakesOne)
{
    const QString typo = Path(QStringLiteral("typo.wab"));
    // The same missing path serves every command, which works only because each round checks that
    // the file was not made. Note that "group new" is refused too, although it makes something,
    // while plain "new" further down makes the book without --create.
    for (const QStringList &args : {QStringList{"list"}, {"search", "ann"}, {"show", "Ann"}, {"email", "ann"},
                                     {"edit", "Ann", "--set", "title=x"}, {"delete", "--yes", "Ann"},
                                     {"group", "new", "Team"}, {"export"}, {"sync"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result result = Run(QStringList{"--book", typo} + args);
        EXPECT_EQ(result.code, 2);
        EXPECT_TRUE(result.err.contains(QLatin1String("there is no such book (give --create to make a new one)")))
            << result.err.toStdString();
        EXPECT_FALSE(QFile::exists(typo));
    }
    EXPECT_EQ(Run({"--book", typo, "--create", "list"}).code, 0);
    EXPECT_TRUE(QFile::exists(typo));
    const QString made = Path(QStringLiteral("made.wab"));
    EXPECT_EQ(Run({"--book", made, "new", "--name", "Cy"}).code, 0);
    EXPECT_EQ(Run({"--book", made, "list"}).out, QStringLiteral("Cy\n"));
}

TEST_F(CliCommands, AUsageErrorGivesItsReasonAndOneLineAboutHelp)
{
    // One case for each kind of mistake: an unknown command, a missing argument, one too many, an
    // unknown field, an unknown format and an unknown group action.
    for (const QStringList &args : {QStringList{"frobnicate"}, {"show"}, {"list", "extra"}, {"edit", "ann", "--set", "colour=red"},
                                     {"list", "--format", "xml"}, {"group", "join", "Team", "Ann"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result result = Run(Book() + args);
        EXPECT_EQ(result.code, 1);
        EXPECT_TRUE(result.out.isEmpty());
        const QStringList lines = result.err.split(u'\n', Qt::SkipEmptyParts);
        // Must stop the test here, since the checks after it index both lines.
        ASSERT_EQ(lines.size(), 2) << result.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QLatin1String("quillfen-cli: "))) << result.err.toStdString();
        EXPECT_EQ(lines[1], QStringLiteral("Run quillfen-cli --help for the commands and options."));
    }
}

TEST_F(CliCommands, SearchIgnoresCaseAndAccentsAndReadsPhoneNumbersByTheirDigits)
{
    struct Case {
        const char *typed;
        const char *found;
    };
    // Ann's number comes down to the digits 442079460000. "(20) 7946-0000" becomes 2079460000 and
    // "00 00" becomes 0000, both parts of it, while "99 99" becomes 9999, which is not. Names are
    // expected in the order of the output, one per line, and an empty string means that nothing is
    // found.
    const Case cases[] = {
        {"mohrke", "Ann Möhrke"}, {"MÖHRKE", "Ann Möhrke"}, {"acme", "Ann Möhrke"},
        {"44 20 7946 0000", "Ann Möhrke"}, {"(20) 7946-0000", "Ann Möhrke"}, {"7946", "Ann Möhrke"},
        {"LEE", "Bob Lee\nBob Lee"}, {"99 99", ""}, {"00 00", "Ann Möhrke"}, {"zz", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const Result result = Run(Book() + QStringList{"search", QString::fromUtf8(c.typed)});
        // Finding nothing is no failure: "zz" and "99 99" must end with 0 as well.
        EXPECT_EQ(result.code, 0);
        QStringList names;
        // Only the text before the first tab is the name; a line without a tab is taken whole.
        for (const QString &line : result.out.split(u'\n', Qt::SkipEmptyParts))
            names.append(line.section(u'\t', 0, 0));
        EXPECT_EQ(names.join(u'\n'), QString::fromUtf8(c.found));
    }
}

TEST_F(CliCommands, JsonGivesOneObjectPerEntryWithStableFields)
{
    for (const QStringList &args : {QStringList{"list"}, {"search", "a"}, {"show", "Team"}, {"show", "Ann Möhrke"}, {"email", "ann"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result result = Run(Book() + QStringList{"--format", "json"} + args);
        ASSERT_EQ(result.code, 0) << result.err.toStdString();
        // Each line has to be a document of its own, so that a reader can take the output line by
        // line; one array spread over several lines would fail to parse below.
        const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        for (const QString &line : lines) {
            QJsonParseError error{};
            // A line that is valid JSON but not an object passes the parse check, yet object()
            // then returns an empty object and the look-ups of the keys fail.
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
            ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
            // The keys must be there even when there is nothing to put in them: the Bobs have no
            // phone, and the group passes through the same loop.
            for (const char *key : {"uid", "kind", "name", "emails", "phones", "fields"})
                EXPECT_TRUE(object.contains(QLatin1String(key))) << key << " in " << line.toStdString();
            if (object.value(QLatin1String("uid")).toString() == QLatin1String("ann")) {
                EXPECT_EQ(object.value(QLatin1String("kind")).toString(), QStringLiteral("contact"));
                EXPECT_EQ(object.value(QLatin1String("emails")).toArray(),
                          (QJsonArray{"ann@example.org", "ann.home@example.org"}));
                const QJsonObject phone = object.value(QLatin1String("phones")).toArray().first().toObject();
                EXPECT_EQ(phone.value(QLatin1String("number")).toString(), QStringLiteral("+44 (20) 7946-0000"));
                EXPECT_EQ(phone.value(QLatin1String("type")).toString(), QStringLiteral("cell"));
                EXPECT_EQ(object.value(QLatin1String("fields")).toObject().value(QLatin1String("company")).toString(),
                          QStringLiteral("Acme"));
            }
            if (object.value(QLatin1String("kind")).toString() == QLatin1String("group")) {
                EXPECT_EQ(object.value(QLatin1String("members")).toArray().size(), 3);
            }
        }
    }
}

// aerc's address-book-cmd exactly as the README gives it: aerc puts what was typed in
// place of %s, unquoted, and runs the line through sh -c (since 0.15) or splits it into
// words itself (0.14, Debian 12's). Each line it reads is an address, then a tab and the
// name; further fields are ignored, and no line may be anything else.
TEST_F(CliCommands, AercsAddressBookCommandFromTheReadmeGivesAddressesOnly)
{
    QFile readme(QStringLiteral(QUILLFEN_README));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    QString line;
    // The loop does not stop at a match, so if the README had several such lines the last one
    // would be tested.
    for (const QString &text : QString::fromUtf8(readme.readAll()).split(u'\n'))
        if (text.startsWith(QLatin1String("address-book-cmd = ")))
            line = text.mid(static_cast<qsizetype>(std::strlen("address-book-cmd = ")));
    ASSERT_FALSE(line.isEmpty());
    // The test adds no --book to the README's line, so the book has to be found as the registered
    // default, with the configuration folder pointing to the test's own.
    RegisterDefaultBook(bookPath_);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_);
    // Put in front of the old PATH, so that a bare program name in the line finds the built
    // program before an installed one of the same name.
    env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(QUILLFEN_CLI)).absolutePath() + u':' + env.value("PATH"));
    struct Way {
        const char *name;
        QStringList program; // the command line is appended
    };
    const Way ways[] = {
        {"sh -c", {"/bin/sh", "-c"}},
        {"split into words",
         {"/usr/bin/python3", "-c", "import shlex, subprocess, sys; sys.exit(subprocess.call(shlex.split(sys.argv[1])))"}},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        // The second query contains a space, so it may reach the program as two arguments; both
        // queries must still give the same two lines.
        for (const QString &typed : {QStringLiteral("möhrke"), QStringLiteral("ann möhrke")}) {
            QProcess aerc;
            aerc.setProcessEnvironment(env);
            // replace() changes the string in place, so each round works on a copy; otherwise the
            // first round would use up the %s and the later ones would repeat its query.
            QString command = line;
            aerc.start(way.program.front(), way.program.mid(1) << command.replace(QLatin1String("%s"), typed));
            ASSERT_TRUE(aerc.waitForFinished(60000));
            EXPECT_EQ(aerc.exitCode(), 0) << aerc.readAllStandardError().toStdString();
            const QStringList lines = QString::fromUtf8(aerc.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
            // Comparing the whole output also rules out a heading or message line, which aerc
            // would offer as an address. The second address has no type, so its line ends in a
            // tab: the field is empty but still there.
            EXPECT_EQ(lines.join(u'\n').toStdString(), "ann@example.org\tAnn Möhrke\twork\n"
                                                         "ann.home@example.org\tAnn Möhrke\t")
                << typed.toStdString();
        }
    }
}

// mutt's query_command as a user writes it in muttrc, run as mutt runs it: %s replaced
// by the query in single quotes, through /bin/sh -c. mutt takes the first line as a
// message and each further line as address, name and a third field, split by tabs.
TEST_F(CliCommands, MuttsQueryCommandReadsAddressNameAndOtherLines)
{
    // arg() fills only the numbered places, so %s survives for the query to be put in later.
    const QString muttrc = QStringLiteral("%1 --book %2 email --parsable %s").arg(QUILLFEN_CLI, QString::fromStdString(bookPath_));
    const auto query = [&](const QString &typed) {
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_);
        shell.setProcessEnvironment(env);
        QString command = muttrc;
        shell.start(QStringLiteral("/bin/sh"), {"-c", command.replace(QLatin1String("%s"), u'\'' + typed + u'\'')});
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
        // returns a list.
        EXPECT_TRUE(shell.waitForFinished(60000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
        return QString::fromUtf8(shell.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    };
    const QStringList ann = query(QStringLiteral("möhrke"));
    // One message line and Ann's two addresses. The message is checked to have no tab, so it
    // cannot pass for an entry.
    ASSERT_EQ(ann.size(), 3) << ann.join(u'\n').toStdString();
    EXPECT_FALSE(ann[0].contains(u'\t'));
    EXPECT_EQ(ann[1], QStringLiteral("ann@example.org\tAnn Möhrke\twork"));
    EXPECT_EQ(ann[2], QStringLiteral("ann.home@example.org\tAnn Möhrke\t"));
    const QStringList lee = query(QStringLiteral("lee"));
    ASSERT_EQ(lee.size(), 3);
    for (const QString &line : lee.mid(1))
        EXPECT_EQ(line.split(u'\t').size(), 3) << line.toStdString();
    EXPECT_EQ(query(QStringLiteral("nobody")).size(), 1);

    // A tab or a line break in a name would make a field or a line of its own.
    const QString file = Path(QStringLiteral("tab.vcf"));
    // The name holds a real tab and, written as a backslash and an n, the vCard escape for a line
    // break. Both have to be gone from the listing: the message and one line of three fields are
    // left.
    WriteFile(file, "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:tab\r\nFN:Tab\tName\\nSecond\r\nEMAIL:tab@example.org\r\nEND:VCARD\r\n");
    ASSERT_EQ(Run(Book() + QStringList{"import", file}).code, 0);
    const QStringList tab = query(QStringLiteral("tab@"));
    ASSERT_EQ(tab.size(), 2) << tab.join(u'\n').toStdString();
    EXPECT_EQ(tab[1].split(u'\t').size(), 3) << tab[1].toStdString();

    const Result phones = Run(Book() + QStringList{"phone", "--parsable", "7946"});
    // The first line is the message here too. value(1) gives an empty string if the second line is
    // missing, so the check fails rather than reading past the end.
    EXPECT_EQ(phones.out.split(u'\n', Qt::SkipEmptyParts).value(1), QStringLiteral("+44 (20) 7946-0000\tAnn Möhrke\tcell"));
}

TEST_F(CliCommands, NewTakesFieldsOrACardOnStandardInputOrTheEditor)
{
    const Result made = Run(Book() + QStringList{"new", "--name", "Cy Ng", "--email", "cy@example.org", "--phone", "555 0101",
                                                 "--set", "company=Initech", "--set", "home-street=1 Main St\n2nd floor"});
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    // For a contact made from options, standard output is the new UID, which finds the contact
    // again below. The card piped in further down brings its own UID, and nothing is printed for
    // it.
    const QString uid = made.out.trimmed();
    EXPECT_FALSE(uid.isEmpty());
    EXPECT_EQ(Field(uid, tags::Email), QStringLiteral("cy@example.org"));
    EXPECT_EQ(Field(uid, tags::Mobile), QStringLiteral("555 0101"));
    EXPECT_EQ(Field(uid, tags::Company), QStringLiteral("Initech"));
    // A plain line feed in the argument is stored as a carriage return and line feed.
    EXPECT_EQ(Field(uid, tags::HomeStreet), QStringLiteral("1 Main St\r\n2nd floor"));

    const Result piped = Run(Book() + QStringList{"new", "-"},
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:dee\r\nFN:Dee\r\nTEL:555 0102\r\nEND:VCARD\r\n");
    ASSERT_EQ(piped.code, 0) << piped.err.toStdString();
    EXPECT_TRUE(piped.out.isEmpty());
    // The number came without a type, so either field may hold it. A missing contact still fails,
    // since Field then returns its placeholder, which is not empty.
    EXPECT_EQ(Field(QStringLiteral("dee"), tags::Mobile).isEmpty() ? Field(QStringLiteral("dee"), tags::HomePhone)
                                                                   : Field(QStringLiteral("dee"), tags::Mobile),
              QStringLiteral("555 0102"));

    // The template, filled in by the editor: its empty lines do not become properties.
    const QStringList editor = Editor(QStringLiteral("sed -i 's/^FN:.*/FN:Eve Typed/; s/^EMAIL:.*/EMAIL:eve@example.org/' \"$1\"\n"));
    const Result typed = Run(Book() + QStringList{"new"}, {}, editor);
    ASSERT_EQ(typed.code, 0) << typed.err.toStdString();
    const Result shown = Run(Book() + QStringList{"show", "Eve Typed"});
    EXPECT_TRUE(shown.out.contains(QLatin1String("EMAIL:eve@example.org\r\n"))) << shown.out.toStdString();
    EXPECT_FALSE(shown.out.contains(QLatin1String("NOTE"))) << shown.out.toStdString();
    // A title alone does not make a contact: without a name the command ends as a usage error.
    EXPECT_EQ(Run(Book() + QStringList{"new", "--set", "title=Boss"}).code, 1);
}

// The editor first breaks the card (a lost END, a line without a value), and meanwhile
// another command changes the same contact; on the second run it finds its broken text
// with the reason above it, and fixes it with a new title. Only the title is stored:
// the company another command set in between stays.
TEST_F(CliCommands, AnEditThatNoLongerParsesIsOfferedAgainAndOnlyTheChangeIsStored)
{
    // Run from inside the editor script while the outer edit is still waiting, so the outer
    // command must not keep the book locked in the meantime. If this command fails, the script
    // leaves with 9 and the outer edit does not succeed.
    const QString other = QStringLiteral("'%1' --book '%2' edit ann --set company=Globex").arg(QUILLFEN_CLI, QString::fromStdString(bookPath_));
    const QStringList editor = Editor(QStringLiteral(
        "if [ $n = 1 ]; then %1 || exit 9; sed -i '/^END:VCARD/d' \"$1\"; echo 'broken line' >> \"$1\"; exit 0; fi\n"
        "sed -i 's/^broken line/TITLE:Boss/' \"$1\"; printf 'END:VCARD\\r\\n' >> \"$1\"\n").arg(other));
    const Result edited = Run(Book() + QStringList{"edit", "Ann Möhrke"}, {}, editor);
    ASSERT_EQ(edited.code, 0) << edited.err.toStdString();
    EXPECT_TRUE(edited.err.contains(QLatin1String("the card cannot be read (line"))) << edited.err.toStdString();
    // The copy from the second run was taken before the script mended anything, so it shows what
    // the command offers again: the reason as its first line, then the broken text as typed.
    const QByteArray second = Given(2);
    EXPECT_TRUE(second.startsWith("# quillfen: line ")) << second.toStdString();
    EXPECT_TRUE(second.contains("broken line")) << second.toStdString();
    EXPECT_EQ(Field(QStringLiteral("ann"), tags::Profession), QStringLiteral("Boss"));
    // The text in the editor was written before the other command ran and so still says Acme.
    // Storing the whole card would put Acme back over Globex; storing only the difference leaves
    // Globex alone.
    EXPECT_EQ(Field(QStringLiteral("ann"), tags::Company), QStringLiteral("Globex"));
    EXPECT_EQ(Field(QStringLiteral("ann"), tags::Email), QStringLiteral("ann@example.org"));
}

// A group's card in the editor: a MEMBER line taken out takes the contact off the
// group, one added for a UID the book lacks stays with the group as written.
TEST_F(CliCommands, EditingAGroupsCardChangesItsMembers)
{
    const QStringList editor = Editor(QStringLiteral(
        "sed -i '/^MEMBER:urn:uuid:bob-2/d; s/^FN:Team/FN:Core Team/' \"$1\"; sed -i 's/^END:VCARD/MEMBER:urn:uuid:zed\\r\\nEND:VCARD/' \"$1\"\n"));
    const Result edited = Run(Book() + QStringList{"edit", "Team"}, {}, editor);
    ASSERT_EQ(edited.code, 0) << edited.err.toStdString();
    // Three members less bob-2 makes two; zed is not counted, since no contact has that UID.
    // Finding the group under its new name also shows that the rename was stored.
    EXPECT_EQ(Members("Core Team"), 2);
    // After the rename "team" is the group's UID and no longer its name.
    const Result shown = Run(Book() + QStringList{"show", "team"});
    EXPECT_TRUE(shown.out.contains(QLatin1String("MEMBER:urn:uuid:zed\r\n"))) << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains(QLatin1String("MEMBER:urn:uuid:ann\r\n")));
    EXPECT_FALSE(shown.out.contains(QLatin1String("bob-2")));
}

TEST_F(CliCommands, AnEditGivenUpChangesNothingAndKeepsWhatWasTyped)
{
    const QByteArray before = BookBytes();
    // The same broken text each time: the second time it is given up, and kept.
    const QStringList stubborn = Editor(QStringLiteral("printf 'BEGIN:VCARD\\nFN:Ann typed\\n' > \"$1\"\n"));
    const Result refused = Run(Book() + QStringList{"edit", "ann"}, {}, stubborn);
    EXPECT_EQ(refused.code, 3);
    // The path is read from the message, as a user would find it.
    const QString kept = refused.err.section(QLatin1String("kept in "), 1).trimmed();
    ASSERT_FALSE(kept.isEmpty()) << refused.err.toStdString();
    EXPECT_TRUE(kept.startsWith(dir_.path()));
    EXPECT_TRUE(ReadFile(kept).contains("FN:Ann typed"));
    EXPECT_EQ(BookBytes(), before);

    // Three more ways to give up: the editor fails, the file comes back empty, or the card's UID
    // was changed, which would make it another entry's card.
    for (const char *script : {"exit 1\n", ": > \"$1\"\n", "sed -i 's/^UID:.*/UID:other/' \"$1\"\n"}) {
        SCOPED_TRACE(script);
        // Editor() writes the script anew but leaves the count of runs, so it is removed to let
        // each script start at run 1.
        QFile::remove(Path(QStringLiteral("editor.sh.runs")));
        EXPECT_EQ(Run(Book() + QStringList{"edit", "ann"}, {}, Editor(QLatin1String(script))).code, 3);
        EXPECT_EQ(BookBytes(), before);
    }
}

TEST_F(CliCommands, ANameOfSeveralEntriesListsThemAndChangesNothing)
{
    const QByteArray before = BookBytes();
    // In the delete, Ann's name is clear and only Bob's is not. Ann must stay too, so all names
    // have to be settled before the first change.
    for (const QStringList &args : {QStringList{"edit", "bob lee", "--set", "title=x"}, {"delete", "--yes", "Ann Möhrke", "Bob Lee"},
                                     {"group", "remove", "Team", "Bob Lee"}, {"edit", "Bob Lee"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        // The last case has no --set and would open the editor. Since a failing editor ends with
        // 3, the 8 expected below shows that the name is refused first.
        const Result result = Run(Book() + args, {}, Editor(QStringLiteral("exit 9\n")));
        EXPECT_EQ(result.code, 8);
        EXPECT_TRUE(result.err.contains(QLatin1String(" names 2 entries; give the UID of one"))) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(QLatin1String("bob-1\tBob Lee\t<bob@example.org>")));
        EXPECT_TRUE(result.err.contains(QLatin1String("bob-2\tBob Lee\t<bob@work.example>")));
        EXPECT_EQ(BookBytes(), before);
    }
    EXPECT_EQ(Run(Book() + QStringList{"edit", "bob-2", "--set", "title=Chief"}).code, 0);
    EXPECT_EQ(Field(QStringLiteral("bob-2"), tags::Profession), QStringLiteral("Chief"));
    EXPECT_EQ(Field(QStringLiteral("bob-1"), tags::Profession), QString());
}

TEST_F(CliCommands, DeleteAsksAndWithoutATerminalNeedsYes)
{
    const QByteArray before = BookBytes();
    // Standard input is not a terminal here, so the "y" waiting on it must not count as consent.
    const Result unasked = Run(Book() + QStringList{"delete", "ann", "Team"}, "y\n");
    EXPECT_EQ(unasked.code, 1);
    EXPECT_TRUE(unasked.err.contains(QLatin1String("give --yes"))) << unasked.err.toStdString();
    EXPECT_EQ(BookBytes(), before);
    // One unknown name stops the whole command, and ann, named before it, is not deleted.
    EXPECT_EQ(Run(Book() + QStringList{"delete", "--yes", "ann", "Nobody"}).code, 4);
    EXPECT_EQ(BookBytes(), before);

    const Result deleted = Run(Book() + QStringList{"delete", "--yes", "ann", "Team"});
    EXPECT_EQ(deleted.code, 0) << deleted.err.toStdString();
    EXPECT_TRUE(deleted.out.isEmpty());
    auto book = Open();
    EXPECT_EQ(book->ContactCount(), 2);
    EXPECT_EQ(book->DistListCount(), 0);
}

TEST_F(CliCommands, GroupsAreMadeAndTheirMembersAddedAndRemoved)
{
    const Result made = Run(Book() + QStringList{"group", "new", "Friends"});
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    EXPECT_FALSE(made.out.trimmed().isEmpty());
    EXPECT_EQ(Run(Book() + QStringList{"group", "add", "Friends", "ann", "bob-1"}).code, 0);
    EXPECT_EQ(Members("Friends"), 2);
    EXPECT_EQ(Run(Book() + QStringList{"group", "remove", "Team", "bob-2", "ann"}).code, 0);
    EXPECT_EQ(Members("Team"), 1);
    // bob-1 is still a member but ann was taken off just before. The command fails as a whole, so
    // the count stays at 1 rather than falling to 0.
    const Result notMember = Run(Book() + QStringList{"group", "remove", "Team", "bob-1", "ann"});
    EXPECT_EQ(notMember.code, 4);
    EXPECT_TRUE(notMember.err.contains(QLatin1String("ann is not a member of Team"))) << notMember.err.toStdString();
    EXPECT_EQ(Members("Team"), 1);
    EXPECT_EQ(Run(Book() + QStringList{"group", "add", "Nobody", "ann"}).code, 4);
    EXPECT_EQ(Run(Book() + QStringList{"group", "add", "Team", "Team"}).code, 4);
}

// The lines of `show` but those of one property.
QStringList LinesBut(const QString &shown, const QString &name)
{
    QStringList lines = shown.split(QStringLiteral("\r\n"));
    // The name must be followed by a colon or a semicolon, so a longer name with the same start
    // stays. The other lines keep their order, so comparing two results also notices lines that
    // were moved.
    lines.removeIf([&](const QString &line) { return line.startsWith(name + u':') || line.startsWith(name + u';'); });
    return lines;
}

// An imported card keeps its CATEGORIES, and its groups are theirs; a membership changed
// by group add or remove changes one value of them and nothing else of the card.
TEST_F(CliCommands, ImportedCategoriesStayAndGroupCommandsChangeOnlyTheirValue)
{
    const QString file = Path(QStringLiteral("cat.vcf"));
    // The labelled phone number and the unknown property with a parameter of its own are there to
    // be lost or rewritten if a command rebuilt the card instead of changing one value.
    WriteFile(file, "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:cat\r\nFN:Cat Ng\r\nN:Ng;Cat;;;\r\n"
                    "item1.TEL:+1 555 0100\r\nitem1.X-ABLabel:Boat\r\nCATEGORIES:Staff,Friends\r\n"
                    "X-OWN;X-P=1:kept\r\nEND:VCARD\r\n");
    ASSERT_EQ(Run(Book() + QStringList{"import", file}).code, 0);
    // The card as the book keeps it, which a sync sends; `show` would name the groups
    // from the memberships too.
    const QString imported = Field(QStringLiteral("cat"), tags::VCardKept);
    EXPECT_TRUE(imported.contains(QLatin1String("\r\nCATEGORIES:Staff,Friends\r\n"))) << imported.toStdString();
    EXPECT_TRUE(Run(Book() + QStringList{"show", "cat"}).out.contains(QLatin1String("\r\nCATEGORIES:Staff,Friends\r\n")));
    EXPECT_EQ(Members("Staff"), 1);
    EXPECT_EQ(Members("Friends"), 1);

    struct Step {
        QStringList args;
        const char *categories;
    };
    // The steps build on each other, so their order matters. Team is added at the end, Staff drops
    // out, Friends becomes Pals in its own place, and deleting Team takes its value away.
    for (const Step &step : {Step{{"group", "add", "Team", "cat"}, "CATEGORIES:Staff,Friends,Team"},
                             Step{{"group", "remove", "Staff", "cat"}, "CATEGORIES:Friends,Team"},
                             Step{{"edit", "Friends", "--set", "name=Pals"}, "CATEGORIES:Pals,Team"},
                             Step{{"delete", "--yes", "Team"}, "CATEGORIES:Pals"}}) {
        SCOPED_TRACE(step.args.join(u' ').toStdString());
        const Result changed = Run(Book() + step.args);
        ASSERT_EQ(changed.code, 0) << changed.err.toStdString();
        const QString kept = Field(QStringLiteral("cat"), tags::VCardKept);
        EXPECT_TRUE(kept.contains(QLatin1String("\r\n") + QLatin1String(step.categories) + QLatin1String("\r\n")))
            << kept.toStdString();
        // Compared with the card as imported and not with the step before, so small changes cannot
        // add up unnoticed.
        EXPECT_EQ(LinesBut(kept, QStringLiteral("CATEGORIES")), LinesBut(imported, QStringLiteral("CATEGORIES")));
    }
    EXPECT_EQ(Members("Staff"), 0);
    EXPECT_EQ(Members("Pals"), 1);

    // Without groups wanted, the categories stay all the same.
    WriteFile(file, "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:dee\r\nFN:Dee\r\nCATEGORIES:Choir\r\nEND:VCARD\r\n");
    ASSERT_EQ(Run(Book() + QStringList{"import", "--no-categories", file}).code, 0);
    EXPECT_TRUE(Field(QStringLiteral("dee"), tags::VCardKept).contains(QLatin1String("CATEGORIES:Choir\r\n")));
    EXPECT_EQ(Members("Choir"), -1);
}

// Two groups of one name (two group cards that kept their own UIDs): renaming one keeps
// the name in its members' CATEGORIES while the other still holds them.
TEST_F(CliCommands, RenamingOneOfTwoGroupsOfANameKeepsTheOthersCategory)
{
    const QString file = Path(QStringLiteral("two.vcf"));
    WriteFile(file, "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:cat\r\nFN:Cat Ng\r\nCATEGORIES:Staff\r\nEND:VCARD\r\n"
                    "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nUID:staff-1\r\nFN:Staff\r\n"
                    "MEMBER:urn:uuid:cat\r\nEND:VCARD\r\n"
                    "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nUID:staff-2\r\nFN:Staff\r\n"
                    "MEMBER:urn:uuid:cat\r\nEND:VCARD\r\n");
    ASSERT_EQ(Run(Book() + QStringList{"import", file}).code, 0);
    // Both groups are called Staff, so the one to rename is given by its UID; the name would be
    // refused as naming two entries.
    const Result renamed = Run(Book() + QStringList{"edit", "staff-1", "--set", "name=Crew"});
    ASSERT_EQ(renamed.code, 0) << renamed.err.toStdString();
    EXPECT_EQ(Members("Staff"), 1);
    EXPECT_EQ(Members("Crew"), 1);
    const QString kept = Field(QStringLiteral("cat"), tags::VCardKept);
    // Staff stays because staff-2 still has the contact as a member, and Crew is added after it.
    // With a single group of that name the value would have been replaced, as Friends was by Pals
    // above.
    EXPECT_TRUE(kept.contains(QLatin1String("\r\nCATEGORIES:Staff,Crew\r\n"))) << kept.toStdString();
}

// A group card imported again with fewer members says who the members are now.
TEST_F(CliCommands, AReimportedGroupCardTakesItsMembers)
{
    // Checked first, so that the single member at the end is known to come from the second import.
    ASSERT_EQ(Members("Team"), 3);
    const QString file = Path(QStringLiteral("team.vcf"));
    WriteFile(file, "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:team\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:bob-1\r\nEND:VCARD\r\n");
    const Result imported = Run(Book() + QStringList{"import", file});
    ASSERT_EQ(imported.code, 0);
    EXPECT_TRUE(imported.err.contains(QLatin1String("Updated"))) << imported.err.toStdString();
    // The same UID makes this an update of the group, and its list replaces the old one: merging
    // the two would leave three members.
    EXPECT_EQ(Members("Team"), 1);
    const Result shown = Run(Book() + QStringList{"show", "Team"});
    EXPECT_TRUE(shown.out.contains(QLatin1String("MEMBER:urn:uuid:bob-1\r\n")));
    EXPECT_FALSE(shown.out.contains(QLatin1String("urn:uuid:ann")));
}

} // namespace
