#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// A task definition as the Task Scheduler's XML task document: a tree of elements with
// their attributes and texts. Elements the program does not know are kept as they were
// read, so that a definition written by another tool survives being edited here.
// Children are held by pointer, so an element's address stays valid while its siblings
// come and go.
class TXmlElement
{
public:
    explicit TXmlElement(QString AName = {}) : Name(std::move(AName)) {}

    QString Name; // as written, with its prefix if any
    QList<QPair<QString, QString>> Attributes;
    QString Text; // the character data of an element without children
    std::vector<std::unique_ptr<TXmlElement>> Children;

    // The name without a namespace prefix.
    QString LocalName() const;
    // The first child of that (local) name, or nullptr.
    TXmlElement *Child(const QString &AName) const;
    // The first child of that name, appended first when missing.
    TXmlElement &EnsureChild(const QString &AName);
    // Every child of that name, in document order.
    std::vector<TXmlElement *> ChildrenNamed(const QString &AName) const;
    TXmlElement &AppendChild(const QString &AName);
    // Removes every child of that name; true when one was there.
    bool RemoveChild(const QString &AName);
    // Removes this very child; false when it is not one.
    bool RemoveChild(const TXmlElement *AChild);

    // The text of the element at a "/"-separated path below this one, ADefault when any
    // step is missing.
    QString TextAt(const QString &APath, const QString &ADefault = {}) const;
    // Sets the text at the path, creating the steps that are missing.
    void SetTextAt(const QString &APath, const QString &AText);
    // Removes the element at the path (the steps above stay).
    void RemoveAt(const QString &APath);
    TXmlElement *ElementAt(const QString &APath) const;

    QString Attribute(const QString &AName) const;
    void SetAttribute(const QString &AName, const QString &AValue);

    std::unique_ptr<TXmlElement> Clone() const;
};

// Largest task document accepted; real ones are a few kilobytes.
inline constexpr qsizetype MaxTaskDocumentSize = 1024 * 1024;

// Reads a task document: well-formed XML with the root element "Task", no document type
// declaration (so no entities to expand), at most MaxTaskDocumentSize bytes, and values of
// the known elements in their forms (booleans, numbers, durations, date-times, enumerations).
// Gives nothing and a message naming the fault when the document is refused.
std::unique_ptr<TXmlElement> ParseTaskXml(const QByteArray &AXml, QString &AError);
// The same for a text (XmlText is a QString).
std::unique_ptr<TXmlElement> ParseTaskXml(const QString &AXml, QString &AError);
// Writes the tree as an indented UTF-8 document with an XML declaration.
QByteArray WriteTaskXml(const TXmlElement &ARoot);

// An empty definition as a new task starts: the root element with the task namespace and
// version, and empty registration info, principal, settings, triggers and actions.
std::unique_ptr<TXmlElement> NewTaskXml();
