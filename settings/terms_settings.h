#pragma once

#include "settings/settings_environment.h"

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

namespace tandro {

class UserDefaults;

// The "Terms & Privacy" pane: when the terms were accepted, the numbered
// privacy clauses, and buttons that open the privacy policy and the terms of
// service in the browser.
class TermsSettings : public QWidget {
    Q_OBJECT

public:
    using Clause = std::pair<int, QString>;

    static constexpr const char* kAcceptedDateKey = "onboardingCompleteDate";
    // The product's legal site; the pages lie at "/privacy.html" and "/terms.html".
    static constexpr const char* kLegalSite = "https://legal.tandro.app";

    TermsSettings(const SettingsEnvironment& environment, QString acceptedDate, std::vector<Clause> clauses,
                  QWidget* parent = nullptr);

    // The stored acceptance date, unchanged (even empty); when none is stored,
    // `today` is stored and returned.
    static QString readAcceptedDate(UserDefaults& defaults, const QString& today);
    static const std::vector<Clause>& standardClauses();
    static QUrl privacyPage();
    static QUrl termsPage();
};

}  // namespace tandro
