#pragma once

// Words a person reads go through gettext's catalogue of the "pellucor"
// domain, so that the console, the pages and the window speak the user's
// language; machine formats (JSON, CSV headers, Prometheus, stored results)
// never do. A msgid is the English text; where a catalogue has no entry the
// English text is what shows. With {fmt}, a translated format string is a
// run-time one: fmt::format(fmt::runtime(_("{} ms")), value).
#include <libintl.h>

#include <span>
#include <string>
#include <string_view>

#define _(text) dgettext("pellucor", text)
// Marks text for the catalogue where it is looked up later, by _(…).
#define N_(text) text
// The form that suits the count: P_("{} result", "{} results", count).
#define P_(one, many, count) dngettext("pellucor", one, many, static_cast<unsigned long>(count))

namespace translation {

// Takes the user's locale for words, keeps the "C" one for numbers and
// binds the catalogue; first thing in the console, before any lookup.
void SpeakTheUsersLanguage();

// As SpeakTheUsersLanguage, but the words are Russian whatever the locale,
// as the window's form is; after Qt has set the locale, which it does when
// the application is made.
void SpeakRussian();

// A sentence kept in English where machines read it (a stored result),
// told in the reader's language: the template it was made from, a msgid in
// {fmt}'s syntax among `templates`, is found, and its translation is given
// the same values, each retold in turn, since a sentence may hold another.
// A sentence made from none of them, or one too tangled to take apart
// cheaply, is told as it stands.
std::string Retold(std::string_view english, std::span<const std::string_view> templates);

}  // namespace translation
