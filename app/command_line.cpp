#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <tarnwick/build_settings.h>

namespace tarnwick {
namespace {

constexpr int kUsageExitCode = 2;

std::string ToLocal(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// The one argument after the program's path that is not the first "--", as
// its bytes: decoding a name that is not valid UTF-8 and encoding it again
// would change it. "" when there is not exactly one.
std::string OnlyOperand(const std::vector<std::string>& arguments) {
    std::vector<std::string> operands;
    bool separatorSeen = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (!separatorSeen && arguments[i] == "--") {
            separatorSeen = true;
        } else {
            operands.push_back(arguments[i]);
        }
    }
    return operands.size() == 1 ? operands.front() : std::string();
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments) {
        list << QFile::decodeName(QByteArray::fromStdString(argument));
    }
    const QString program =
        list.isEmpty() ? QStringLiteral("tarnwick") : QFileInfo(list.front()).fileName();
    if (list.isEmpty()) {
        list << program;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Checks lists of web addresses against Google Safe Browsing.\n"
                       "Without FILE the window opens with an empty list."));
    // Our own -h and -v rather than addHelpOption(): that one also adds
    // --help-all, which lists Qt's options through the QGuiApplication that
    // does not exist yet.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("Text file of URLs, one a line, to load at start-up as if it were "
                       "picked with \"Load Urls From File\"."),
        QStringLiteral("[FILE]"));

    // QCommandLineParser names the program in its usage line only through a
    // QCoreApplication; put the name from the arguments in its place.
    QString helpText = parser.helpText();
    helpText = QStringLiteral("Usage: %1 [options] [FILE]").arg(program) +
               helpText.mid(helpText.indexOf(QLatin1Char('\n')));

    CommandLine result;
    auto usageError = [&](const QString& message) {
        result.action = CommandLine::Action::UsageError;
        result.exitCode = kUsageExitCode;
        result.text =
            ToLocal(program + QStringLiteral(": ") + message + QStringLiteral("\n\n") + helpText);
        return result;
    };

    if (!parser.parse(list)) {
        return usageError(parser.errorText());
    }
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::ShowHelp;
        result.text = ToLocal(helpText);
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::ShowVersion;
        result.text = ToLocal(program + QLatin1Char(' ') + QLatin1String(built_in::kVersion) +
                              QLatin1Char('\n'));
        return result;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        return usageError(QStringLiteral("only one FILE can be loaded, got %1: %2")
                              .arg(files.size())
                              .arg(files.join(QStringLiteral(", "))));
    }
    if (files.size() == 1) {
        if (files.front().isEmpty()) {
            return usageError(QStringLiteral("FILE is an empty name"));
        }
        // With no option set, FILE is the only operand left.
        result.urlFile = OnlyOperand(arguments);
        if (result.urlFile.empty()) {
            result.urlFile = QFile::encodeName(files.front()).toStdString();
        }
    }
    return result;
}

} // namespace tarnwick
