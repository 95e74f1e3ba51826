// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace pelago {

void installTranslations() {
  // Compiled from translations/pelago_<language>.ts at build time and carried in the program as
  // resources, so an installed and an uninstalled Pelago speak alike.
  static QTranslator translator;
  if (translator.load(QLocale(), QStringLiteral("pelago"), QStringLiteral("_"), QStringLiteral(":/i18n"))) {
    QCoreApplication::installTranslator(&translator);
  }
}

}  // namespace pelago
