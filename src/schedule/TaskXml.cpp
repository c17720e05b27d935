/*
 * Parses task definitions into a TXmlElement tree, after checking the input's size, per-tag
 * attribute count, nesting depth and absence of a DTD. It then checks the document's top sections
 * and the values of known leaf elements. It also edits the tree by local name and slash-separated
 * path, writes it back as indented XML, and builds the skeleton of a new task. The entry point
 * picks the text encoding from a byte order mark or a misleading UTF-16 declaration before
 * parsing.
 */
#include "schedule/TaskXml.h"

#include "schedule/TaskTime.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <functional>

namespace {

// Written as the default namespace of every new document.
constexpr char TaskNamespace[] = "http://schemas.microsoft.com/windows/2004/02/mit/task";
// Deeper than any task document goes; stops a nesting bomb before it costs anything.
constexpr int MaxDepth = 32;
// Task documents carry a handful of attributes per element, and a few triggers and actions.
constexpr int MaxAttributes = 32;
constexpr int MaxTriggers = 48;
constexpr int MaxActions = 32;

// Removes any prefix, so "t:Task" becomes "Task"; a name without a colon is returned unchanged.
QString LocalNameOf(const QString &AName)
{
    const qsizetype colon = AName.indexOf(u':');
    return colon < 0 ? AName : AName.mid(colon + 1);
}

// ---- Checking the values of the known elements ----------------------------------------

using TCheck = std::function<bool(const QString &)>;

bool IsBoolean(const QString &AText)
{
    // Comparison is exact, so "True" or " 1" is rejected.
    return AText == u"true" || AText == u"false" || AText == u"1" || AText == u"0";
}

// "PT1H30M" passes with H=1 and M=30. "P" captures nothing, so any stays false. "P1DT" matches the
// pattern with D captured but ends in "T", so it is refused below.
bool IsDuration(const QString &AText)
{
    static const QRegularExpression form(QStringLiteral(
        "^P(?:(\\d+)Y)?(?:(\\d+)M)?(?:(\\d+)W)?(?:(\\d+)D)?(?:T(?:(\\d+)H)?(?:(\\d+)M)?(?:(\\d+)S)?)?$"));
    const QRegularExpressionMatch match = form.match(AText);
    if (!match.hasMatch())
        return false;
    bool any = false;
    for (int i = 1; i <= 7; ++i) {
        if (!match.capturedView(i).isEmpty()) {
            any = true;
            // The reader takes numbers modulo 65536: a larger one would silently mean another.
            if (match.capturedView(i).toUInt() > 0xffff || match.capturedView(i).size() > 5)
                return false;
        }
    }
    // "PT" alone, or a "T" with nothing after it, is no duration.
    if (AText.endsWith(u'T'))
        return false;
    return any;
}

bool IsDateTime(const QString &AText)
{
    static const QRegularExpression form(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(?:\\.\\d{1,7})?(?:Z|[+-]\\d{2}:\\d{2})?$"));
    // The pattern checks only the layout; the converted value must also be valid, so a well-formed
    // "2023-13-01T00:00:00" still has to pass TaskTimeToDateTime.
    return form.match(AText).hasMatch() && TaskTimeToDateTime(AText).isValid();
}

TCheck IntegerIn(int AMin, int AMax, const QString &AOther = {})
{
    // AOther is a word accepted besides the range: for Day, "Last" or 1 to 31 passes, while "0"
    // and "32" fail.
    return [=](const QString &AText) {
        if (!AOther.isEmpty() && AText == AOther)
            return true;
        bool ok = false;
        const int value = AText.toInt(&ok);
        return ok && value >= AMin && value <= AMax;
    };
}

TCheck OneOf(QStringList AValues)
{
    // Matching is exact and case-sensitive.
    return [values = std::move(AValues)](const QString &AText) { return values.contains(AText); };
}

// The checks by element name; the same name means the same kind of value wherever it
// stands in the task format.
const QHash<QString, TCheck> &ValueChecks()
{
    // Built once, on the first call, as a function-local static.
    static const QHash<QString, TCheck> checks = [] {
        QHash<QString, TCheck> result;
        for (const char *name :
             {"AllowStartOnDemand", "AllowHardTerminate", "Hidden", "WakeToRun", "StartWhenAvailable",
              "RunOnlyIfIdle", "RunOnlyIfNetworkAvailable", "DisallowStartIfOnBatteries",
              "StopIfGoingOnBatteries", "Enabled", "StopOnIdleEnd", "RestartOnIdle", "StopAtDurationEnd"})
            result.insert(QString::fromLatin1(name), IsBoolean);
        for (const char *name : {"ExecutionTimeLimit", "DeleteExpiredTaskAfter", "Delay", "RandomDelay",
                                 "Interval", "Duration", "WaitTimeout"})
            result.insert(QString::fromLatin1(name), IsDuration);
        for (const char *name : {"StartBoundary", "EndBoundary", "Date"})
            result.insert(QString::fromLatin1(name), IsDateTime);
        result.insert(QStringLiteral("Priority"), IntegerIn(0, 10));
        result.insert(QStringLiteral("Count"), IntegerIn(1, 999));
        result.insert(QStringLiteral("DaysInterval"), IntegerIn(1, 365));
        result.insert(QStringLiteral("WeeksInterval"), IntegerIn(1, 52));
        result.insert(QStringLiteral("Day"), IntegerIn(1, 31, QStringLiteral("Last")));
        result.insert(QStringLiteral("Week"), IntegerIn(1, 4, QStringLiteral("Last")));
        result.insert(
            QStringLiteral("LogonType"),
            OneOf({QStringLiteral("None"), QStringLiteral("Password"), QStringLiteral("S4U"),
                   QStringLiteral("InteractiveToken"), QStringLiteral("Group"),
                   QStringLiteral("ServiceAccount"), QStringLiteral("InteractiveTokenOrPassword")}));
        result.insert(QStringLiteral("RunLevel"),
                      OneOf({QStringLiteral("LeastPrivilege"), QStringLiteral("HighestAvailable")}));
        result.insert(QStringLiteral("MultipleInstancesPolicy"),
                      OneOf({QStringLiteral("Parallel"), QStringLiteral("Queue"), QStringLiteral("IgnoreNew"),
                             QStringLiteral("StopExisting")}));
        return result;
    }();
    return checks;
}

// Only leaves below these sections are checked: elsewhere (the user data, an event
// query's values) the same names may stand for anything.
bool IsCheckedSection(const QString &ASection)
{
    return ASection == u"RegistrationInfo" || ASection == u"Triggers" || ASection == u"Principals" ||
           ASection == u"Settings";
}

// Recurses through elements that have children and checks only leaves: a leaf with empty text or a
// name without a check passes. The first failing value ends the walk, quoted at no more than 80
// characters.
QString CheckValues(const TXmlElement &AElement, const QString &ASection)
{
    for (const auto &child : AElement.Children) {
        const QString name = child->LocalName();
        if (child->Children.empty()) {
            const QString text = child->Text.trimmed();
            const auto check = ValueChecks().constFind(name);
            if (!text.isEmpty() && check != ValueChecks().constEnd() && !(*check)(text))
                return SafeFormat(Tr("Invalid value \"%0:s\" in the element %1:s."), text.left(80), name);
        } else if (const QString error = CheckValues(*child, ASection); !error.isEmpty()) {
            return error;
        }
    }
    return {};
}

QString CheckTask(const TXmlElement &ARoot)
{
    // Compared by local name, so a prefixed "t:Task" root is accepted.
    if (ARoot.LocalName() != u"Task")
        return SafeFormat(Tr("The document's root element is %s, not Task."), ARoot.LocalName().left(80));
    QStringList seen;
    for (const auto &section : ARoot.Children) {
        const QString name = section->LocalName();
        // Each known section may appear once; other top-level elements are allowed and not
        // checked.
        if (name == u"RegistrationInfo" || name == u"Triggers" || name == u"Principals" ||
            name == u"Settings" || name == u"Actions" || name == u"Data") {
            if (seen.contains(name))
                return SafeFormat(Tr("The element %s appears more than once."), name);
            seen << name;
        }
        // Every child of Triggers or Actions counts toward the limit, whatever its name.
        if (name == u"Triggers" && section->Children.size() > size_t(MaxTriggers))
            return SafeFormat(Tr("The task has %0:d triggers; at most %1:d are possible."),
                              int(section->Children.size()), MaxTriggers);
        if (name == u"Actions" && section->Children.size() > size_t(MaxActions))
            return SafeFormat(Tr("The task has %0:d actions; at most %1:d are possible."),
                              int(section->Children.size()), MaxActions);
        // Actions and Data are left out, since their leaves can hold anything.
        if (IsCheckedSection(name))
            if (const QString error = CheckValues(*section, name); !error.isEmpty())
                return error;
    }
    return {};
}

void WriteElement(QXmlStreamWriter &AWriter, const TXmlElement &AElement)
{
    // Names and attributes are written exactly as stored, prefixes and xmlns declarations
    // included. This reproduces the namespaces of a parsed document without namespace processing.
    AWriter.writeStartElement(AElement.Name);
    for (const auto &[name, value] : AElement.Attributes)
        AWriter.writeAttribute(name, value);
    if (!AElement.Text.isEmpty())
        AWriter.writeCharacters(AElement.Text);
    for (const auto &child : AElement.Children)
        WriteElement(AWriter, *child);
    AWriter.writeEndElement();
}

} // namespace

QString TXmlElement::LocalName() const
{
    return LocalNameOf(Name);
}

// Matches by local name, ignoring the prefix, and returns the first match only.
TXmlElement *TXmlElement::Child(const QString &AName) const
{
    for (const auto &child : Children)
        if (child->LocalName() == AName)
            return child.get();
    return nullptr;
}

TXmlElement &TXmlElement::EnsureChild(const QString &AName)
{
    if (TXmlElement *child = Child(AName))
        return *child;
    return AppendChild(AName);
}

std::vector<TXmlElement *> TXmlElement::ChildrenNamed(const QString &AName) const
{
    std::vector<TXmlElement *> result;
    for (const auto &child : Children)
        if (child->LocalName() == AName)
            result.push_back(child.get());
    return result;
}

// An element's own text is dropped once it gets a child, so text and children are not mixed.
TXmlElement &TXmlElement::AppendChild(const QString &AName)
{
    Children.push_back(std::make_unique<TXmlElement>(AName));
    Text.clear();
    return *Children.back();
}

bool TXmlElement::RemoveChild(const QString &AName)
{
    // Removes every child with that local name, not just the first; returns whether any was
    // removed.
    return std::erase_if(Children, [&](const auto &AChild) { return AChild->LocalName() == AName; }) > 0;
}

bool TXmlElement::RemoveChild(const TXmlElement *AChild)
{
    return std::erase_if(Children, [&](const auto &AOwned) { return AOwned.get() == AChild; }) > 0;
}

// Follows "Settings/IdleSettings/Duration" one step at a time, taking the first match at each
// step; null as soon as a step is missing.
TXmlElement *TXmlElement::ElementAt(const QString &APath) const
{
    const TXmlElement *element = this;
    for (const QString &step : APath.split(u'/')) {
        element = element->Child(step);
        if (element == nullptr)
            return nullptr;
    }
    return const_cast<TXmlElement *>(element);
}

QString TXmlElement::TextAt(const QString &APath, const QString &ADefault) const
{
    const TXmlElement *element = ElementAt(APath);
    // ADefault applies only when the element is missing; an element that exists but is empty
    // yields "".
    return element ? element->Text.trimmed() : ADefault;
}

// Creates every missing step on the way. The target loses its children, so it becomes a leaf
// holding AText.
void TXmlElement::SetTextAt(const QString &APath, const QString &AText)
{
    TXmlElement *element = this;
    for (const QString &step : APath.split(u'/'))
        element = &element->EnsureChild(step);
    element->Children.clear();
    element->Text = AText;
}

void TXmlElement::RemoveAt(const QString &APath)
{
    const qsizetype slash = APath.lastIndexOf(u'/');
    // For a path without "/", slash is -1, so the parent is this element and mid(0) is the whole
    // path. For "Settings/Hidden", every Hidden under Settings is removed; if Settings is missing,
    // nothing happens.
    TXmlElement *parent = slash < 0 ? this : ElementAt(APath.left(slash));
    if (parent)
        parent->RemoveChild(APath.mid(slash + 1));
}

QString TXmlElement::Attribute(const QString &AName) const
{
    // Looked up by local name, so "xsi:type" is found as "type". SetAttribute below compares full
    // names instead.
    for (const auto &[name, value] : Attributes)
        if (LocalNameOf(name) == AName)
            return value;
    return {};
}

void TXmlElement::SetAttribute(const QString &AName, const QString &AValue)
{
    for (auto &[name, value] : Attributes)
        if (name == AName) {
            value = AValue;
            return;
        }
    Attributes.append({AName, AValue});
}

// Deep copy: the clone owns new children and shares nothing with this tree.
std::unique_ptr<TXmlElement> TXmlElement::Clone() const
{
    auto copy = std::make_unique<TXmlElement>(Name);
    copy->Attributes = Attributes;
    copy->Text = Text;
    for (const auto &child : Children)
        copy->Children.push_back(child->Clone());
    return copy;
}

namespace {

bool IsAcceptableSize(const QByteArray &AXml, QString &AError)
{
    // Cleared first, so an empty AError afterwards means the size check passed.
    AError.clear();
    if (AXml.size() > MaxTaskDocumentSize)
        AError =
            SafeFormat(Tr("The task definition is larger than %u bytes."), uint32_t(MaxTaskDocumentSize));
    else if (AXml.trimmed().isEmpty())
        AError = Tr("The task definition is empty.");
    return AError.isEmpty();
}

// The most attributes (namespace declarations included) in one start tag, counted before
// the XML reader sees them: its check for repeated attributes takes time by their square.
int MostAttributesInATag(const QByteArray &AXml)
{
    int most = 0;
    qsizetype i = 0;
    const qsizetype size = AXml.size();
    const auto skipPast = [&](const char *AEnd) {
        const qsizetype end = AXml.indexOf(AEnd, i);
        i = end < 0 ? size : end + qsizetype(qstrlen(AEnd));
    };
    while (i < size) {
        if (AXml[i] != '<') {
            ++i;
            continue;
        }
        if (AXml.mid(i, 4) == "<!--") {
            skipPast("-->");
        } else if (AXml.mid(i, 9) == "<![CDATA[") {
            skipPast("]]>");
        } else if (AXml.mid(i, 2) == "<?") {
            skipPast("?>");
        } else {
            int count = 0;
            char quote = 0;
            for (++i; i < size; ++i) {
                const char c = AXml[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    ++count;
                } else if (c == '>') {
                    ++i;
                    break;
                }
            }
            most = std::max(most, count);
        }
    }
    return most;
}

// The document's bytes as they are, with the encoding its declaration names.
std::unique_ptr<TXmlElement> ParseBytes(const QByteArray &AXml, QString &AError)
{
    if (!IsAcceptableSize(AXml, AError))
        return nullptr;
    if (MostAttributesInATag(AXml) > MaxAttributes) {
        AError =
            SafeFormat(Tr("An element of the task definition has more than %d attributes."), MaxAttributes);
        return nullptr;
    }
    QXmlStreamReader reader(AXml);
    // Without namespace processing, names keep their prefixes as written; lookups strip them
    // through LocalName.
    reader.setNamespaceProcessing(false);
    std::unique_ptr<TXmlElement> root;
    std::vector<TXmlElement *> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            AError = Tr("The task definition must not contain a document type declaration.");
            return nullptr;
        case QXmlStreamReader::StartElement: {
            // Checked before opening the element, so at most MaxDepth elements are ever open at
            // once.
            if (open.size() >= MaxDepth) {
                AError = Tr("The task definition is nested too deeply.");
                return nullptr;
            }
            TXmlElement *element;
            if (open.empty()) {
                root = std::make_unique<TXmlElement>(reader.qualifiedName().toString());
                element = root.get();
            } else {
                open.back()->Children.push_back(
                    std::make_unique<TXmlElement>(reader.qualifiedName().toString()));
                element = open.back()->Children.back().get();
            }
            // Attributes and namespace declarations are both kept as plain name/value pairs, so
            // WriteElement can write them back unchanged.
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                element->Attributes.append(
                    {attribute.qualifiedName().toString(), attribute.value().toString()});
            for (const QXmlStreamNamespaceDeclaration &declaration : reader.namespaceDeclarations()) {
                const QString name = declaration.prefix().isEmpty()
                                         ? QStringLiteral("xmlns")
                                         : QStringLiteral("xmlns:") + declaration.prefix().toString();
                element->Attributes.append({name, declaration.namespaceUri().toString()});
            }
            open.push_back(element);
            break;
        }
        case QXmlStreamReader::EndElement: {
            TXmlElement *element = open.back();
            // Between child elements only the words count, not the layout around them.
            if (!element->Children.empty())
                element->Text = element->Text.trimmed();
            open.pop_back();
            break;
        }
        case QXmlStreamReader::Characters:
            if (!open.empty())
                open.back()->Text += reader.text();
            break;
        default:
            break;
        }
    }
    // Checked after the loop: a reader error ends it through atEnd, and nothing built so far is
    // returned.
    if (reader.hasError()) {
        AError = SafeFormat(Tr("The task definition is no valid XML: %0:s (line %1:d, column %2:d)."),
                            reader.errorString(), reader.lineNumber(), reader.columnNumber());
        return nullptr;
    }
    // Reached by well-formed input without an element, such as only a declaration and comments.
    if (!root) {
        AError = Tr("The task definition is empty.");
        return nullptr;
    }
    if (const QString error = CheckTask(*root); !error.isEmpty()) {
        AError = error;
        return nullptr;
    }
    return root;
}

// A text already decoded: an encoding named in its declaration no longer applies.
std::unique_ptr<TXmlElement> ParseDecoded(const QString &AXml, QString &AError)
{
    QString text = AXml;
    static const QRegularExpression declaration(QStringLiteral("^\\s*<\\?xml[^>]*\\?>"));
    text.remove(declaration);
    return ParseBytes(text.toUtf8(), AError);
}

} // namespace

std::unique_ptr<TXmlElement> ParseTaskXml(const QByteArray &AXml, QString &AError)
{
    // The size check runs on the raw bytes here, and again in ParseBytes on the UTF-8 form.
    if (!IsAcceptableSize(AXml, AError))
        return nullptr;
    // Exports of the task format are UTF-16 with a byte order mark, and hand-written files
    // often keep that declaration in a UTF-8 file: the bytes decide, not the declaration.
    if (AXml.startsWith("\xff\xfe") || AXml.startsWith("\xfe\xff")) {
        // FF FE is a little-endian mark, FE FF a big-endian one; the mark itself is skipped before
        // decoding.
        QStringDecoder decoder(AXml.startsWith("\xff\xfe") ? QStringDecoder::Utf16LE
                                                           : QStringDecoder::Utf16BE);
        const QString text = decoder.decode(AXml.mid(2));
        if (decoder.hasError()) {
            AError = Tr("The task definition is no valid UTF-16 text.");
            return nullptr;
        }
        return ParseDecoded(text, AError);
    }
    static const QRegularExpression utf16Declaration(QStringLiteral("^\\s*<\\?xml[^>]*encoding=[\"']utf-16"),
                                                     QRegularExpression::CaseInsensitiveOption);
    // No NUL in the first four bytes means 8-bit text; if its declaration still claims UTF-16, the
    // bytes are decoded as UTF-8 and the declaration is dropped. Latin-1 is used only to match the
    // ASCII declaration.
    if (!AXml.left(4).contains('\0') &&
        utf16Declaration.match(QString::fromLatin1(AXml.left(200))).hasMatch())
        return ParseDecoded(QString::fromUtf8(AXml), AError);
    // Otherwise the XML reader chooses the encoding from the declaration itself.
    return ParseBytes(AXml, AError);
}

std::unique_ptr<TXmlElement> ParseTaskXml(const QString &AXml, QString &AError)
{
    return ParseDecoded(AXml, AError);
}

QByteArray WriteTaskXml(const TXmlElement &ARoot)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    // Indents nested elements by two spaces; text is written escaped.
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    writer.writeStartDocument();
    WriteElement(writer, ARoot);
    writer.writeEndDocument();
    return xml;
}

std::unique_ptr<TXmlElement> NewTaskXml()
{
    // The Author principal id and the Actions Context refer to each other, so new tasks run their
    // actions under that principal.
    auto root = std::make_unique<TXmlElement>(QStringLiteral("Task"));
    root->Attributes.append({QStringLiteral("version"), QStringLiteral("1.2")});
    root->Attributes.append({QStringLiteral("xmlns"), QString::fromLatin1(TaskNamespace)});
    for (const char *section : {"RegistrationInfo", "Triggers", "Principals", "Settings", "Actions"})
        root->AppendChild(QString::fromLatin1(section));
    root->Child(QStringLiteral("Principals"))
        ->AppendChild(QStringLiteral("Principal"))
        .SetAttribute(QStringLiteral("id"), QStringLiteral("Author"));
    root->Child(QStringLiteral("Actions"))->SetAttribute(QStringLiteral("Context"), QStringLiteral("Author"));
    return root;
}
