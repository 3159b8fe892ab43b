/*
 * Reads an address field by recursive descent with one token of lookahead, and writes the result
 * in IMAP's parenthesized form. Tokens drops blanks and comments and removes quoting; ReadPhrase
 * joins tokens into names, local parts and domains; ReadMailbox builds one entry from them or
 * reports the start of a group. ReadAddressList drives these until the tokens end, keeps track of
 * whether it is inside a group, and after a failed entry resumes at the next comma. The same
 * Tokens object is passed by reference through all of them, so each reader starts where the one
 * before it stopped.
 */
#include "imap/EnvelopeAddress.h"

#include "imap/ImapString.h"

namespace imap {

namespace {

struct Token {
    enum class Kind { Word, Quoted, Special, End } kind = Kind::End;
    std::string text;
    bool spaceBefore = false;  // blanks or a comment stood between it and the token before
};

// Keeps the next token ready in m_next, starting from the constructor. It holds only a view, so
// the text must outlive it. At the end of the text m_next stays a default Token, whose kind is
// End, however often it is taken.
class Tokens {
public:
    explicit Tokens(std::string_view text) : m_text(text) { Advance(); }

    const Token& Peek() const { return m_next; }
    Token Take()
    {
        Token taken = std::move(m_next);
        Advance();
        return taken;
    }
    bool TakeSpecial(char c)
    {
        // The kind is tested first: an End token or an empty quoted word has no text[0] to look
        // at, whereas a Special one holds exactly one character.
        if (m_next.kind != Token::Kind::Special || m_next.text[0] != c)
            return false;
        Take();
        return true;
    }

private:
    void SkipBlanksAndComments(bool& skipped)
    {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++m_pos;
            } else if (c == '(') {
                // Comments nest: "(a (b) c)" goes through depths 1, 2, 1, 0. The break leaves
                // m_pos on the last ")", which the increment after the loop steps over. In an
                // unclosed comment m_pos can end up past the text, so it must be compared with the
                // size before it is used as an index.
                int depth = 0;
                for (; m_pos < m_text.size(); ++m_pos) {
                    if (m_text[m_pos] == '\\')
                        ++m_pos;
                    else if (m_text[m_pos] == '(')
                        ++depth;
                    else if (m_text[m_pos] == ')' && --depth == 0)
                        break;
                }
                ++m_pos;
            } else {
                return;
            }
            skipped = true;
        }
    }

    void Advance()
    {
        m_next = Token{};
        SkipBlanksAndComments(m_next.spaceBefore);
        if (m_pos >= m_text.size())
            return;
        const char c = m_text[m_pos];
        // Specials within quotes are plain text: "a.b" in quotes is one token, and a backslash is
        // dropped in favour of the character after it.
        if (c == '"') {
            m_next.kind = Token::Kind::Quoted;
            for (++m_pos; m_pos < m_text.size() && m_text[m_pos] != '"'; ++m_pos) {
                if (m_text[m_pos] == '\\' && m_pos + 1 < m_text.size())
                    ++m_pos;
                m_next.text += m_text[m_pos];
            }
            ++m_pos;
        } else if (std::string_view("<>@,;:.[]").find(c) != std::string_view::npos) {
            m_next.kind = Token::Kind::Special;
            m_next.text = c;
            ++m_pos;
            if (c == '[') {
                // A domain literal is one word.
                m_next.kind = Token::Kind::Word;
                while (m_pos < m_text.size() && m_text[m_pos - 1] != ']')
                    m_next.text += m_text[m_pos++];
            }
        } else {
            m_next.kind = Token::Kind::Word;
            while (m_pos < m_text.size() &&
                   std::string_view("<>@,;:.[]\"() \t\r\n").find(m_text[m_pos]) == std::string_view::npos)
                m_next.text += m_text[m_pos++];
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    Token m_next;
};

bool IsWord(const Token& token)
{
    return token.kind == Token::Kind::Word || token.kind == Token::Kind::Quoted;
}

// Words and dots up to the next special other than a dot, as one text: words apart by one
// space where the message had blanks between them.
std::string ReadPhrase(Tokens& tokens, bool& sawAny)
{
    // Sets sawAny but does not clear it. An empty quoted word counts as seen although the phrase
    // stays empty, which is how a caller tells it from no word at all.
    std::string phrase;
    while (IsWord(tokens.Peek()) || (tokens.Peek().kind == Token::Kind::Special && tokens.Peek().text == ".")) {
        const Token token = tokens.Take();
        // For "John Q. Public" the dot has no blank before it and "Public" has one, so the text
        // comes back as written; "a . b" gives "a . b" too, but a run of blanks shrinks to one.
        if (!phrase.empty() && token.spaceBefore)
            phrase += ' ';
        phrase += token.text;
        sawAny = true;
    }
    return phrase;
}

// local-part "@" domain, the words of each joined by dots as they stand.
void ReadAddrSpec(Tokens& tokens, std::string local, EnvelopeAddress& address)
{
    bool sawAny = false;
    // Reads the local part after "<". For a bare address the caller has already read it as a
    // phrase and passes it in; the next token is then no word or dot, and nothing is added.
    local += ReadPhrase(tokens, sawAny);
    address.mailbox = local;
    bool sawDomain = false;
    // A mailbox without a domain keeps an empty host: NIL there would make it a group's mark.
    address.host = tokens.TakeSpecial('@') ? ReadPhrase(tokens, sawDomain) : std::string();
}

void SkipToComma(Tokens& tokens, bool inGroup)
{
    while (tokens.Peek().kind != Token::Kind::End) {
        const Token& next = tokens.Peek();
        // The comma or semicolon is left in place, so that the caller can still see a group's end.
        if (next.kind == Token::Kind::Special && (next.text == "," || (inGroup && next.text == ";")))
            return;
        tokens.Take();
    }
}

// One mailbox: "name <route:local@domain>" or "local@domain".
bool ReadMailbox(Tokens& tokens, std::vector<EnvelopeAddress>& out, bool inGroup, bool& opensGroup, std::string& groupName)
{
    bool sawAny = false;
    std::string phrase = ReadPhrase(tokens, sawAny);
    EnvelopeAddress address;
    // Groups do not nest: within one, a ":" after a phrase does not open another.
    if (!inGroup && tokens.Peek().kind == Token::Kind::Special && tokens.Peek().text == ":") {
        tokens.Take();
        opensGroup = true;
        groupName = phrase;
        return true;
    }
    if (tokens.TakeSpecial('<')) {
        if (sawAny && !phrase.empty())
            address.name = phrase;
        std::string route;
        // An old source route: "<@a,@b:c@d>" gives the route "@a,@b", with the ":" ending it, then
        // mailbox "c" and host "d".
        while (tokens.Peek().kind == Token::Kind::Special && tokens.Peek().text == "@") {
            tokens.Take();
            bool sawWord = false;
            route += (route.empty() ? "@" : ",@") + ReadPhrase(tokens, sawWord);
            tokens.TakeSpecial(',');
            if (tokens.TakeSpecial(':'))
                break;
        }
        if (!route.empty())
            address.route = route;
        ReadAddrSpec(tokens, "", address);
        if (!tokens.TakeSpecial('>'))
            return false;
    } else if (sawAny) {
        ReadAddrSpec(tokens, phrase, address);
    } else {
        return false;
    }
    // Added only once it is complete, so an entry that fails leaves nothing behind in the list.
    out.push_back(std::move(address));
    return true;
}

}  // namespace

std::vector<EnvelopeAddress> ReadAddressList(std::string_view value)
{
    std::vector<EnvelopeAddress> addresses;
    Tokens tokens(value);
    bool inGroup = false;
    // "g: c@d;" gives three entries: one with only the mailbox "g", then "c" with host "d", then
    // one with no field set.
    while (tokens.Peek().kind != Token::Kind::End) {
        if (tokens.TakeSpecial(','))
            continue;
        if (inGroup && tokens.TakeSpecial(';')) {
            addresses.push_back({});
            inGroup = false;
            continue;
        }
        bool opensGroup = false;
        std::string groupName;
        if (!ReadMailbox(tokens, addresses, inGroup, opensGroup, groupName)) {
            SkipToComma(tokens, inGroup);
            // Takes the comma that SkipToComma stopped at; a ";" stays for the test above that
            // closes the group.
            if (tokens.Peek().kind == Token::Kind::Special && tokens.Peek().text != ";")
                tokens.Take();
            continue;
        }
        if (opensGroup) {
            EnvelopeAddress group;
            group.mailbox = groupName;
            addresses.push_back(std::move(group));
            inGroup = true;
        }
    }
    // A group whose ";" is missing is closed here, so that its opening entry still has its
    // counterpart.
    if (inGroup)
        addresses.push_back({});
    return addresses;
}

std::string FormatAddressList(const std::vector<EnvelopeAddress>& addresses)
{
    if (addresses.empty())
        return "NIL";
    std::string out = "(";
    const auto nstring = [&](const std::optional<std::string>& text) {
        // An unset field and an empty one stay apart here: only the unset one becomes NIL, as a
        // group's host must and a mailbox's missing domain must not.
        AppendNString(out, text ? std::optional<std::string_view>(*text) : std::nullopt);
    };
    for (const EnvelopeAddress& address : addresses) {
        out += '(';
        nstring(address.name);
        out += ' ';
        nstring(address.route);
        out += ' ';
        nstring(address.mailbox);
        out += ' ';
        nstring(address.host);
        // Entries follow each other without a space: "((...)(...))".
        out += ')';
    }
    out += ')';
    return out;
}

}  // namespace imap
