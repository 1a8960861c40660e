/*
 * Supplies the fixed choice of chart categories and a hash for them. The list is built on the
 * first call to all() and then shared by reference, so callers get the same object each time. Its
 * first entry has no id and stands for no single category.
 */
#include "AppStoreKeywordCategory.h"

namespace obrel {

const QList<AppStoreKeywordCategory> &AppStoreKeywordCategory::all()
{
    static const QList<AppStoreKeywordCategory> categories{
        {std::nullopt, QStringLiteral("All Categories")},
        {6018, QStringLiteral("Books")},
        {6000, QStringLiteral("Business")},
        {6026, QStringLiteral("Developer Tools")},
        {6017, QStringLiteral("Education")},
        {6016, QStringLiteral("Entertainment")},
        {6015, QStringLiteral("Finance")},
        {6023, QStringLiteral("Food & Drink")},
        {6014, QStringLiteral("Games")},
        {6027, QStringLiteral("Graphics & Design")},
        {6013, QStringLiteral("Health & Fitness")},
        {6012, QStringLiteral("Lifestyle")},
        {6021, QStringLiteral("Magazines & Newspapers")},
        {6020, QStringLiteral("Medical")},
        {6011, QStringLiteral("Music")},
        {6010, QStringLiteral("Navigation")},
        {6009, QStringLiteral("News")},
        {6008, QStringLiteral("Photo & Video")},
        {6007, QStringLiteral("Productivity")},
        {6006, QStringLiteral("Reference")},
        {6024, QStringLiteral("Shopping")},
        {6005, QStringLiteral("Social Networking")},
        {6004, QStringLiteral("Sports")},
        {6003, QStringLiteral("Travel")},
        {6002, QStringLiteral("Utilities")},
        {6001, QStringLiteral("Weather")},
    };
    return categories;
}

size_t qHash(const AppStoreKeywordCategory &value, size_t seed)
{
    // Hashes the same fields that operator== compares, so equal categories hash alike. Whether an
    // id is present goes in separately, because value_or(0) alone would make a missing id look
    // like id 0.
    return qHashMulti(seed, value.id.has_value(), value.id.value_or(0), value.name);
}

} // namespace obrel
