#include "cli/Output.h"

#include "util/Cp1252.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tarvex::cli {
namespace {

void writeAll(QIODevice& out, const QByteArray& bytes)
{
    if (out.write(bytes) != bytes.size())
        throw OutputFailed{out.errorString()};
}

}  // namespace

void CsvWriter::row(const QStringList& fields)
{
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += u',';
        const QString& f = fields[i];
        if (f.contains(u',') || f.contains(u'"') || f.contains(u'\r') || f.contains(u'\n')) {
            QString quoted = f;
            quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
            line += u'"' + quoted + u'"';
        } else {
            line += f;
        }
    }
    line += QLatin1String("\r\n");
    writeAll(out_, windows1252_ ? toCp1252(line) : line.toUtf8());
}

void JsonWriter::write(const QByteArray& bytes)
{
    writeAll(out_, bytes);
}

void JsonWriter::key(const QString& name)
{
    if (!firstMember_)
        write(",");
    firstMember_ = false;
    write("\n  " + QJsonDocument(QJsonObject{{name, 0}}).toJson(QJsonDocument::Compact).mid(1).chopped(3) + ": ");
}

void JsonWriter::beginArray(const QString& name)
{
    key(name);
    write("[");
    firstElement_ = true;
}

void JsonWriter::element(const QJsonObject& object)
{
    write(firstElement_ ? "\n    " : ",\n    ");
    firstElement_ = false;
    write(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void JsonWriter::endArray()
{
    write(firstElement_ ? "]" : "\n  ]");
}

void JsonWriter::member(const QString& name, const QJsonValue& value)
{
    key(name);
    // A document holds an object or array; a lone value is cut out of one.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    write(wrapped.mid(1, wrapped.size() - 2));
}

QString hoursText(float hours)
{
    return QString::number(double(hours), 'f', 3);
}

}  // namespace tarvex::cli
