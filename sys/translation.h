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

#define _(text) ::translation::Word(text)
// Marks text for the catalogue where it is looked up later, by _(…).
#define N_(text) text
// The form that suits the count: P_("{} result", "{} results", count).
#define P_(one, many, count) ::translation::Word(one, many, static_cast<unsigned long>(count))

namespace translation {

// One language's words, for a thread that speaks other than its process:
// gettext takes the language from the process's locale and environment,
// which one thread cannot change for itself alone. Looked up from any
// number of threads at once.
class Catalogue {
public:
    // The translation; null where the catalogue has none.
    virtual const char* Find(const char* msgid) const = 0;
    virtual const char* Find(const char* one, const char* many, unsigned long count) const = 0;

protected:
    ~Catalogue() = default;
};

// While it lives, the words of the calling thread, and of no other, come
// from `catalogue`, the English text standing where it has none.
class ThreadSpeaks {
public:
    explicit ThreadSpeaks(const Catalogue& catalogue);
    ~ThreadSpeaks();
    ThreadSpeaks(const ThreadSpeaks&) = delete;
    ThreadSpeaks& operator=(const ThreadSpeaks&) = delete;

private:
    const Catalogue* before_;
};

// `msgid` in the thread's catalogue where it has one, else in the process's
// language (gettext's).
const char* Word(const char* msgid);
const char* Word(const char* one, const char* many, unsigned long count);

// The folder of the program's catalogues (LOCALE/LC_MESSAGES/pellucor.mo).
std::string CatalogueFolder();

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
