// Decodes a JPEG picture (baseline or progressive) with libjpeg into a QImage.
#pragma once

#include <QByteArray>
#include <QImage>

// Raises culvane::Exception "The picture cannot be decoded: <reason>" for damaged data;
// never crashes and never ends the program.
QImage DecodeJpeg(const QByteArray& data);
