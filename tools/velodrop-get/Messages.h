// What velodrop-get shows of the wire: header lines with their secrets masked. (Why a
// download failed is the engine's to say: Failures.h.)
#pragma once

#include "Failures.h"

#include <QByteArray>
#include <QString>

// A header line as verbose output shows it: the values of Authorization, Proxy-Authorization,
// Cookie and Set-Cookie masked (the scheme of a credential stays), anything else as it is.
QString MaskedHeaderLine(const QByteArray& line);
