// The Debian package, made by cpack from the package tree into a scratch folder and unpacked
// with dpkg-deb into a scratch root, checked as a distribution would check it: every file
// where it belongs, dependencies derived from the binaries, lintian, the AppStream and
// desktop-entry validators, the manual pages against the client's own help, one version
// everywhere, and a copyright file that covers what is installed.

#include "ChildProcess.h"
#include "Files.h"
#include "TempFolder.h"

#include <fnmatch.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using JoyvaneTest::ReadFile;

// These are paths as an installed system has them; Root() turns one into its place in the unpacked
// tree. ShareDir comes first because GamePad is built from it, and constants of one file are
// initialized in order.
const std::string ShareDir = "/usr/share/joyvane-server";
const std::string GamePad = ShareDir + "/Default.gamepad";
const std::string ClientPage = "/usr/share/man/man1/joyvane-client.1.gz";
const std::string ServerPage = "/usr/share/man/man1/joyvane-server.1.gz";
const std::string MetaInfo = "/usr/share/metainfo/org.joyvane.server.metainfo.xml";
const std::string Desktop = "/usr/share/applications/joyvane-server.desktop";
const std::string Copyright = "/usr/share/doc/joyvane-server/copyright";
const std::string Changelog = "/usr/share/doc/joyvane-server/changelog.gz";
const std::string Overrides = "/usr/share/lintian/overrides/joyvane-server";
const std::string UdevRule = "/usr/lib/udev/rules.d/60-joyvane-server.rules";
const std::string ModulesLoad = "/usr/lib/modules-load.d/joyvane-server.conf";

// Line ends are dropped and empty lines kept, since callers use them to tell where a section ends:
// "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines at all, so front() and back() need
// text that is not empty.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Any run of blanks or line ends separates words, so a field that goes on over several lines
// splits as well as one on a single line.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The package names of a relationship field such as Depends, without their versions.
std::set<std::string> PackageNames(const std::string& field) {
    std::set<std::string> names;
    std::string name;
    // True while the characters read may belong to a name. "a (>= 1), b | c" gives a, b and c: the
    // blank after "a" turns it off until the comma, so the version is passed over.
    bool inName = true;
    // The added comma ends the last name like all the others.
    for (const char c : field + ",") {
        if (c == ',' || c == '|') {
            if (!name.empty()) {
                names.insert(name);
            }
            name.clear();
            inName = true;
        } else if (c == ' ' || c == '(' || c == '\n') {
            // A blank in front of a name changes nothing, because the name is still empty; one
            // behind it ends the name.
            inName = inName && name.empty();
        } else if (inName) {
            name += c;
        }
    }
    return names;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs a helper program with room for lintian and cpack on a busy machine.
ProcessResult Call(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {}) {
    return RunProcess(arguments, environment, std::chrono::seconds(120));
}

// Builds and unpacks the package once for the whole suite, as doing it for each test would take
// far too long. GoogleTest makes a new fixture object per test, so the results live in static
// members, which the tests read and do not change.
class PackageTest : public ::testing::Test {
protected:
    // Nothing is asserted here. The results are kept, and SetUp checks them, so each test fails
    // with the output of the tool that went wrong.
    static void SetUpTestSuite() {
        scratchFolder = std::make_unique<JoyvaneTest::TempFolder>("joyvane-package");
        scratch = scratchFolder->Path();
        built = RunProcess({JOYVANE_CPACK, "-G", "DEB", "--config", JOYVANE_CPACK_CONFIG, "-B",
                            (scratch / "out").string()},
                           {}, std::chrono::seconds(150));
        for (const auto& entry : fs::directory_iterator(scratch / "out")) {
            if (entry.path().extension() == ".deb") {
                package = entry.path();
            }
        }
        // Without a package there is nothing to unpack. SetUp stops at the empty path before it
        // looks at the unpacking result.
        if (!package.empty()) {
            unpacked =
                Call({JOYVANE_DPKG_DEB, "-x", package.string(), (scratch / "root").string()});
        }
    }

    // Lets go of the scratch folder when the suite ends rather than with the other statics at
    // program exit.
    static void TearDownTestSuite() { scratchFolder.reset(); }

    // The checks follow the order of the steps, so the first one that failed is the one reported:
    // cpack ended in time, it succeeded, it left a package, and the package could be unpacked.
    void SetUp() override {
        ASSERT_TRUE(built.finished);
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        ASSERT_FALSE(package.empty()) << built.out;
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    }

    // The leading slash has to go, because joining a path with an absolute one drops everything
    // before it. "/usr/bin/x" becomes usr/bin/x below the root folder, and "/" the root folder
    // itself. The argument must not be empty.
    static std::string Root(const std::string& absolute) {
        return (scratch / "root" / absolute.substr(1)).string();
    }

    // Asked for a single field, dpkg-deb prints its value without the name but with a line end, so
    // callers compare with "\n" at the end.
    static std::string Field(const std::string& name) {
        const ProcessResult result = Call({JOYVANE_DPKG_DEB, "-f", package.string(), name});
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }

    // With -c the text goes to the output and the compressed file stays as it was installed, for
    // the tests that come later.
    static std::string Gunzip(const std::string& absolute) {
        const ProcessResult result = Call({JOYVANE_GZIP, "-dc", Root(absolute)});
        EXPECT_EQ(result.status, 0) << absolute << ": " << result.err;
        return result.out;
    }

    // The page as a reader sees it, unhyphenated and wide enough that no heading wraps.
    static std::string RenderPage(const std::string& absolute) {
        // The C locale has the page written in ASCII, so its dashes are the same bytes as those in
        // the client's help. -l takes the argument as a file rather than as the name of a page.
        const ProcessResult result =
            Call({JOYVANE_MAN, "--nh", "--nj", "-l", Root(absolute)}, {"LC_ALL=C", "MANWIDTH=250"});
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }

    // Folders are left out. A link to a regular file counts, because is_regular_file follows
    // links.
    static std::vector<fs::path> InstalledFiles() {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(scratch / "root")) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    static inline std::unique_ptr<JoyvaneTest::TempFolder> scratchFolder;
    static inline fs::path scratch;
    static inline fs::path package;
    static inline ProcessResult built;
    static inline ProcessResult unpacked;
};

TEST_F(PackageTest, InstallsEveryFileWhereItBelongs) {
    for (const std::string program : {"/usr/bin/joyvane-server", "/usr/bin/joyvane-client"}) {
        SCOPED_TRACE(program);
        ASSERT_TRUE(fs::is_regular_file(Root(program)));
        // The bit for others is the one that lets an ordinary user start the program.
        EXPECT_NE(fs::status(Root(program)).permissions() & fs::perms::others_exec,
                  fs::perms::none);
    }
    for (const std::string& data : {GamePad, ClientPage, ServerPage, MetaInfo, Desktop, Copyright,
                                    Changelog, Overrides, UdevRule, ModulesLoad,
                                    std::string("/usr/share/icons/hicolor/scalable/apps/"
                                                "joyvane-server.svg")}) {
        SCOPED_TRACE(data);
        ASSERT_TRUE(fs::is_regular_file(Root(data)));
        // The mode must be exactly 0644: a missing read bit fails, and so does an execute bit or a
        // write bit for the group.
        EXPECT_EQ(fs::status(Root(data)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
    }
    EXPECT_EQ(ReadFile(Root(GamePad)), ReadFile(JOYVANE_PACKAGE_TREE "/share/Default.gamepad"));
    // The server reads the built-in gamepad from the folder its build was configured with.
    EXPECT_TRUE(Contains(ReadFile(JOYVANE_PACKAGE_TREE "/CMakeCache.txt"),
                         "\nJOYVANE_SHARE_DIR:PATH=" + ShareDir + "\n"));

    const std::string desktop = ReadFile(Root(Desktop));
    // The line ends in the searched text make it a whole line, so the entry with an argument or a
    // folder added would not match.
    EXPECT_TRUE(Contains(desktop, "\nExec=joyvane-server\n")) << desktop;
    EXPECT_TRUE(Contains(desktop, "\nIcon=joyvane-server\n")) << desktop;
}

// The virtual devices need /dev/uinput, the motion controllers /dev/uhid: the modules load at
// start, and the nodes are the seat user's, as for a real device there, not a group's that any
// program could join.
TEST_F(PackageTest, LoadsUinputAndUhidAndOpensThemToTheSeatUser) {
    // Keeps the lines that take effect, without comments and empty lines. As the whole list is
    // compared, an additional rule or module fails the test just as a missing one does, and so
    // does a change of order.
    const auto settings = [](const std::string& file) {
        std::vector<std::string> lines;
        for (const std::string& line : Lines(ReadFile(Root(file)))) {
            if (!line.empty() && !line.starts_with("#")) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    EXPECT_EQ(settings(UdevRule),
              (std::vector<std::string>{"KERNEL==\"uinput\", SUBSYSTEM==\"misc\", "
                                        "TAG+=\"uaccess\", OPTIONS+=\"static_node=uinput\"",
                                        "KERNEL==\"uhid\", SUBSYSTEM==\"misc\", "
                                        "TAG+=\"uaccess\", OPTIONS+=\"static_node=uhid\""}));
    EXPECT_EQ(settings(ModulesLoad), (std::vector<std::string>{"uinput", "uhid"}));
}

TEST_F(PackageTest, NamesTheProjectAsMaintainerAndDependsOnEveryLinkedLibrary) {
    EXPECT_EQ(Field("Package"), "joyvane-server\n");
    const std::string maintainer = Field("Maintainer");
    // A find that may start at position 0 alone asks whether the text begins with the words.
    EXPECT_EQ(maintainer.rfind("Joyvane Server developers <", 0), 0u) << maintainer;
    // Without an "@" the search gives npos, and npos + 1 is 0, so the whole field is checked
    // instead. An address made up from the building machine's own name could end in one of the two
    // words.
    const std::string host = maintainer.substr(maintainer.find('@') + 1);
    EXPECT_FALSE(Contains(host, "localhost") || Contains(host, "localdomain")) << maintainer;

    // Each library that a program needs, found by dpkg in one query for all of them.
    std::set<std::string> libraries;
    for (const std::string program : {"/usr/bin/joyvane-server", "/usr/bin/joyvane-client"}) {
        // The dynamic section names each library that the loader needs in brackets, on a line
        // marked (NEEDED). "[libX11.so.6]" gives libX11.so.6. The set merges what the two programs
        // share.
        const ProcessResult dynamic = Call({JOYVANE_READELF, "-d", Root(program)});
        ASSERT_EQ(dynamic.status, 0) << dynamic.err;
        for (const std::string& line : Lines(dynamic.out)) {
            if (Contains(line, "(NEEDED)")) {
                const std::size_t open = line.find('[');
                libraries.insert(line.substr(open + 1, line.find(']') - open - 1));
            }
        }
    }
    // Guards the loops below: if the output were no longer understood, the set would be empty and
    // they would pass without checking a thing.
    ASSERT_GT(libraries.size(), 5u);
    std::vector<std::string> query = {JOYVANE_DPKG_QUERY, "-S"};
    for (const std::string& library : libraries) {
        query.push_back("*/" + library);
    }
    const ProcessResult owners = Call(query);
    // dpkg-query fails as soon as one of the patterns finds no package, so from here on each
    // library has an owner.
    ASSERT_EQ(owners.status, 0) << owners.err;

    // "libx11-6:amd64: /usr/lib/x86_64-linux-gnu/libX11.so.6"
    const std::string depends = Field("Depends");
    const std::set<std::string> declared = PackageNames(depends);
    for (const std::string& library : libraries) {
        SCOPED_TRACE(library);
        bool found = false;
        for (const std::string& line : Lines(owners.out)) {
            // The search is for ": /" and not for a colon alone, since the package name may hold
            // one in front of its architecture.
            const std::size_t path = line.find(": /");
            // The answer covers all the libraries at once, so the lines for the others are
            // skipped. The slash keeps a longer file name that merely ends the same from matching.
            if (path == std::string::npos || !line.ends_with("/" + library)) {
                continue;
            }
            // One path can have several owners, separated by commas, and one library several
            // paths. It is enough that one of the owners is declared.
            for (const std::string& owner : PackageNames(line.substr(0, path))) {
                // Depends carries no architecture here, so "libx11-6:amd64" is looked up as
                // libx11-6. A name without a colon is taken whole.
                found = found || declared.count(owner.substr(0, owner.find(':'))) > 0;
            }
        }
        EXPECT_TRUE(found) << owners.out << "Depends: " << depends;
    }
}

TEST_F(PackageTest, UnpackedClientValidatesTheUnpackedGamePad) {
    // Both the program and its data come from the scratch root, so this does not depend on an
    // installed copy of either.
    const ProcessResult result = Call({Root("/usr/bin/joyvane-client"), "validate", Root(GamePad)});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, "Name: Default Gamepad\n")) << result.out;
    // The name and the count show that the file's content was read, beyond being accepted.
    EXPECT_TRUE(Contains(result.out, "Buttons: 17\n")) << result.out;
}

// Overrides are for the built-in gamepad only, which lintian takes for a static library; an
// override that no longer applies shows as an unused one.
TEST_F(PackageTest, LintianFindsNoErrorOrWarning) {
    // --fail-on turns errors and warnings into a failing status. --display-info also prints
    // remarks below that level, so that the loop can look for those about overrides.
    const ProcessResult lintian =
        Call({JOYVANE_LINTIAN, "--fail-on", "error,warning", "--display-info", package.string()});
    ASSERT_TRUE(lintian.finished);
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    // The form in which lintian points at a file: in brackets and without the leading slash.
    const std::string onGamePad = "[" + GamePad.substr(1) + "]";
    for (const std::string& line : Lines(lintian.out)) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: "));
        EXPECT_FALSE(Contains(line, "unused-override") || Contains(line, "mismatched-override"));
    }
    for (const std::string& line : Lines(ReadFile(Root(Overrides)))) {
        // Each override in effect must end with the gamepad's path, so none can silence a finding
        // about another file.
        if (!line.empty() && !line.starts_with("#")) {
            EXPECT_TRUE(line.ends_with(onGamePad)) << line;
        }
    }
}

TEST_F(PackageTest, MetadataAndPagesPassTheirValidators) {
    // One validator run. The file must be the last argument, because the trace names the run by
    // the first and last. quietOutput is for a tool that prints nothing when content; for the
    // others the output is looked at only for appstreamcli.
    struct Check {
        std::vector<std::string> command;
        std::vector<std::string> environment;
        bool quietOutput;
    };
    // A fixed locale and width keep the settings of the user who runs the tests from changing what
    // man warns about.
    const std::vector<std::string> manEnvironment = {"LC_ALL=C.UTF-8",
                                                     "MANROFFSEQ=", "MANWIDTH=80"};
    // --no-net keeps the result independent of a network connection. The man runs format each page
    // for a terminal, and their standard output is ignored.
    const std::vector<Check> checks = {
        {{JOYVANE_APPSTREAMCLI, "validate", "--pedantic", "--no-net", Root(MetaInfo)}, {}, false},
        {{JOYVANE_APPSTREAMCLI, "validate-tree", "--pedantic", "--no-net", Root("/")}, {}, false},
        {{JOYVANE_DESKTOP_FILE_VALIDATE, Root(Desktop)}, {}, true},
        {{JOYVANE_MAN, "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", Root(ClientPage)},
         manEnvironment,
         false},
        {{JOYVANE_MAN, "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", Root(ServerPage)},
         manEnvironment,
         false},
    };
    for (const Check& check : checks) {
        SCOPED_TRACE(check.command.front() + " " + check.command.back());
        const ProcessResult result = Call(check.command, check.environment);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        // man can report a formatting warning and still end with status 0, so the error output
        // must be empty too.
        EXPECT_EQ(result.err, "");
        if (check.quietOutput) {
            EXPECT_EQ(result.out, "");
        } else if (check.command.front() == JOYVANE_APPSTREAMCLI) {
            // Any remark, pedantic ones included, turns this line into a count of remarks.
            EXPECT_TRUE(Contains(result.out, "Validation was successful.\n")) << result.out;
        }
    }
}

// Each command's subsection, and the shared subsections it refers to by title (its
// "[session options]"), must name every option that the command's --help lists.
TEST_F(PackageTest, ClientPageDescribesEveryCommandAndOptionOfItsHelp) {
    const std::string client = Root("/usr/bin/joyvane-client");
    const ProcessResult overview = Call({client, "--help"});
    ASSERT_EQ(overview.status, 0) << overview.err;
    const std::string page = RenderPage(ClientPage);

    // Subsection headings stand three columns in; their text runs to the next heading.
    std::vector<std::pair<std::string, std::string>> subsections;
    for (const std::string& line : Lines(page)) {
        // Exactly three blanks make a subsection title. Deeper lines are text, which falls through
        // to the last branch.
        if (line.starts_with("   ") && line.size() > 3 && line[3] != ' ') {
            subsections.emplace_back(line.substr(3), "");
        } else if (!line.empty() && line[0] != ' ') {
            // A line at the left margin is a section heading or the page's header or footer. It
            // opens an entry without a title, so that the text after it is not counted as part of
            // the subsection before.
            subsections.emplace_back("", "");
        } else if (!subsections.empty()) {
            subsections.back().second += line + "\n";
        }
    }
    const auto lower = [](std::string text) {
        for (char& c : text) {
            // tolower is undefined for negative values, which a plain char can have, hence the
            // cast to unsigned char.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    };

    // The commands are the first words of the lines between "Commands:" and the next empty line.
    // Option lines elsewhere in the overview are checked against the page at once.
    std::vector<std::string> commands;
    bool inCommands = false;
    for (const std::string& line : Lines(overview.out)) {
        if (line == "Commands:") {
            inCommands = true;
        } else if (line.empty()) {
            inCommands = false;
        } else if (inCommands) {
            commands.push_back(Words(line).front());
        } else if (line.starts_with("  -")) {
            // The search for the double blank starts behind the indent. "  -h, --help   text" is
            // cut to "  -h, --help", whose last word is --help.
            const std::string option = Words(line.substr(0, line.find("  ", 2))).back();
            EXPECT_TRUE(Contains(page, option)) << option << " of the overview";
        }
    }
    // With no commands found the loop below would have nothing to check and would pass.
    ASSERT_GT(commands.size(), 5u) << overview.out;

    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        std::string described;
        // Indexes of the subsections already used, so that none is added twice and the search
        // below comes to an end.
        std::set<std::size_t> taken;
        for (std::size_t i = 0; i < subsections.size(); ++i) {
            if (!subsections[i].first.empty() && Words(subsections[i].first)[0] == command) {
                // The title becomes the first line, which the check of the arguments relies on.
                described = subsections[i].first + "\n" + subsections[i].second;
                taken.insert(i);
            }
        }
        ASSERT_FALSE(described.empty()) << "no subsection for the command";
        // Goes round until a pass adds nothing, because an added subsection may itself refer to
        // another, even to one that stands earlier on the page.
        for (bool more = true; more;) {
            more = false;
            for (std::size_t i = 0; i < subsections.size(); ++i) {
                const std::string& title = subsections[i].first;
                // Compared in lower case, since a title may begin with a capital where the
                // reference to it does not.
                if (!title.empty() && !taken.count(i) && Contains(lower(described), lower(title))) {
                    // Only the text is added, so the first line is still the command's own
                    // heading.
                    described += subsections[i].second;
                    taken.insert(i);
                    more = true;
                }
            }
        }

        const ProcessResult help = Call({client, command, "--help"});
        ASSERT_EQ(help.status, 0) << help.err;
        const std::vector<std::string> usage = Words(Lines(help.out).front());
        // The usage line begins with three words that are no arguments, as in "Usage:
        // joyvane-client validate". What follows up to "[options]" must stand in the heading.
        for (std::size_t i = 3; i < usage.size() && usage[i] != "[options]"; ++i) {
            EXPECT_TRUE(Contains(Lines(described).front(), usage[i])) << "argument " << usage[i];
        }
        for (const std::string& line : Lines(help.out)) {
            // --help itself is left out, as it is the option that brought up this list.
            if (!line.starts_with("  -") || Contains(line, "--help")) {
                continue;
            }
            // "  -o, --output FILE   text" is described under a line that opens with the same
            // words, as a tagged paragraph does; a mention in a heading is not enough.
            const std::string option = line.substr(2, line.find("  ", 2) - 2);
            // The option's words here are "-o, --output FILE" for the example above: the double
            // blank is at 19, and 19 - 2 leaves 17 characters. A line without a text after the
            // option is taken to its end.
            bool tagged = false;
            for (const std::string& pageLine : Lines(described)) {
                const std::size_t text = pageLine.find_first_not_of(' ');
                // An empty line gives npos and has to be ruled out first, because compare throws
                // for a position past the end.
                tagged = tagged || (text != std::string::npos &&
                                    pageLine.compare(text, option.size(), option) == 0);
            }
            EXPECT_TRUE(tagged) << option << "\n" << described;
        }
    }
}

TEST_F(PackageTest, CarriesTheProjectVersionEverywhere) {
    const std::string version = JOYVANE_VERSION;
    EXPECT_EQ(Field("Version"), version + "\n");
    const ProcessResult client = Call({Root("/usr/bin/joyvane-client"), "--version"});
    EXPECT_EQ(client.status, 0);
    EXPECT_EQ(client.out, "joyvane-client " + version + "\n");
    // A Debian changelog has its newest entry first, so its opening line must carry this version.
    EXPECT_EQ(Gunzip(Changelog).rfind("joyvane-server (" + version + ") ", 0), 0u);
    const std::string metaInfo = ReadFile(Root(MetaInfo));
    const std::size_t release = metaInfo.find("<release ");
    ASSERT_NE(release, std::string::npos) << metaInfo;
    // The version must be the attribute directly behind the first "<release ", 9 characters on; a
    // match in a later, older release lies at another position and fails. The blank in the tag
    // keeps it from matching "<releases>".
    EXPECT_EQ(metaInfo.find("version=\"" + version + "\"", release),
              release + std::string("<release ").size());
    for (const std::string& page : {ClientPage, ServerPage}) {
        // The footer is the last line of a rendered page. The blank after the version keeps a
        // longer one that begins the same from passing.
        EXPECT_EQ(Lines(RenderPage(page)).back().rfind("Joyvane Server " + version + " ", 0), 0u)
            << page;
    }
}

// The copyright file in Debian's machine-readable format. Its patterns name files of the
// source tree, so each installed file is traced to the source file with the same bytes; a file
// that carries a notice of its own (a third party's) must have a paragraph of its own.
TEST_F(PackageTest, CopyrightFileCoversEveryInstalledFile) {
    using Paragraph = std::map<std::string, std::string>;
    // Starts with one empty paragraph, so that back() is valid from the first line on.
    std::vector<Paragraph> paragraphs(1);
    std::string field;
    for (const std::string& line : Lines(ReadFile(Root(Copyright)))) {
        if (line.empty()) {
            // Several empty lines in a row open no more than one paragraph. One left empty at the
            // end has no License and is passed over below.
            if (!paragraphs.back().empty()) {
                paragraphs.emplace_back();
            }
        } else if (line[0] == ' ' || line[0] == '\t') {
            ASSERT_FALSE(field.empty()) << line;
            // A continued line is added with its line end in front, by which a field of one line
            // can be told from one that goes on. The licence check below depends on that.
            paragraphs.back()[field] += "\n" + line;
        } else {
            const std::size_t colon = line.find(':');
            ASSERT_NE(colon, std::string::npos) << line;
            field = line.substr(0, colon);
            // "Files: *" gives the field Files with the value "*". Nothing behind the colon gives
            // an empty value, and the lines that follow are then added to it.
            const std::size_t value = line.find_first_not_of(' ', colon + 1);
            paragraphs.back()[field] = value == std::string::npos ? "" : line.substr(value);
        }
    }
    // The first paragraph is the header, which states the format and the project rather than
    // files.
    ASSERT_TRUE(paragraphs.front()["Format"].starts_with(
        "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0"));
    EXPECT_FALSE(paragraphs.front()["Upstream-Name"].empty());

    // Holds for each licence name whether a paragraph gives its text.
    std::map<std::string, bool> licenceTexts;
    std::vector<Paragraph> filesParagraphs;
    for (const Paragraph& paragraph : paragraphs) {
        if (!paragraph.count("License")) {
            continue;
        }
        const std::string& licence = paragraph.at("License");
        const std::string name = licence.substr(0, licence.find('\n'));
        // The first line is the licence's name and the lines after it are its text. A paragraph on
        // files may give the name alone, as long as some paragraph has the text; once found, the
        // value stays true.
        licenceTexts[name] = licenceTexts[name] || Contains(licence, "\n");
        if (paragraph.count("Files")) {
            EXPECT_FALSE(paragraph.at("Copyright").empty()) << paragraph.at("Files");
            filesParagraphs.push_back(paragraph);
        }
    }
    ASSERT_FALSE(filesParagraphs.empty());
    for (const auto& [name, hasText] : licenceTexts) {
        EXPECT_TRUE(hasText) << "no text for the licence " << name;
    }

    // Keyed by size, so that an installed file is compared byte by byte with just the source files
    // of equal length.
    std::multimap<std::uintmax_t, std::string> sources;
    const fs::path sourceDir = JOYVANE_SOURCE_DIR;
    // The loop holds the iterator itself because disable_recursion_pending, which keeps it out of
    // a folder, is a member of the iterator.
    for (auto it = fs::recursive_directory_iterator(sourceDir); it != fs::end(it); ++it) {
        const std::string name = it->path().filename().string();
        // Hidden folders, build folders and node_modules are not source. A copy made there by a
        // build would otherwise be traced as if it were.
        if (it->is_directory() && (name.starts_with(".") || name == "build" ||
                                   name.starts_with("build-") || name == "node_modules")) {
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            sources.emplace(it->file_size(), fs::relative(it->path(), sourceDir).string());
        }
    }
    // The last paragraph whose pattern matches rules the file; "*" and "?" cross folders.
    const auto rule = [&filesParagraphs](const std::string& path) -> std::string {
        // Overwritten by each later match, so the last one wins: with "*" first and a folder's
        // pattern after it, a file in that folder gets the folder's. Empty means that no pattern
        // covers the file.
        std::string found;
        for (const Paragraph& paragraph : filesParagraphs) {
            for (const std::string& pattern : Words(paragraph.at("Files"))) {
                if (fnmatch(pattern.c_str(), path.c_str(), 0) == 0) {
                    found = pattern;
                }
            }
        }
        return found;
    };
    // The opposite direction: a pattern left behind after its files were moved or deleted fails
    // here.
    for (const Paragraph& paragraph : filesParagraphs) {
        for (const std::string& pattern : Words(paragraph.at("Files"))) {
            bool matches = false;
            for (const auto& [size, path] : sources) {
                matches = matches || fnmatch(pattern.c_str(), path.c_str(), 0) == 0;
            }
            EXPECT_TRUE(matches) << "the pattern " << pattern << " names no file of the source";
        }
    }

    // Counts the pairs of equal files. Were it to stay 0, the loop would have compared nothing and
    // proved nothing.
    int traced = 0;
    for (const fs::path& installed : InstalledFiles()) {
        const std::string bytes = ReadFile(installed.string());
        const auto [first, last] = sources.equal_range(bytes.size());
        for (auto source = first; source != last; ++source) {
            // An installed file without an equal in the source, such as a compiled program, gets
            // past this loop unchecked. One with several equals is checked against each of their
            // paths.
            if (ReadFile((sourceDir / source->second).string()) != bytes) {
                continue;
            }
            SCOPED_TRACE(installed.string() + " from " + source->second);
            ++traced;
            const std::string pattern = rule(source->second);
            EXPECT_FALSE(pattern.empty()) << "not covered";
            if (Contains(bytes, "Copyright") || Contains(bytes, "SPDX-License-Identifier") ||
                Contains(bytes, "@license")) {
                // "*" is the paragraph for the project as a whole. A file with a notice in its
                // text must be ruled by a narrower pattern, which has to stand after "*" to win.
                EXPECT_NE(pattern, "*") << "it carries its own notice";
            }
        }
    }
    EXPECT_GT(traced, 0);
}

} // namespace
