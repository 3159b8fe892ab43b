/*
 * Fixes a login policy from two start-up facts, then answers each login from the stored kind
 * alone.
 */
#include "net/LoginRule.h"

namespace net {

LoginRule LoginRule::Decide(bool requireTls, bool tlsOffered, const std::string& whyTlsIsOff)
{
    if (!requireTls)
        return {};
    if (tlsOffered)
        return {Kind::OnlyOverTls, ""};
    return {Kind::Never, whyTlsIsOff};
}

bool LoginRule::Allows(bool tlsActive) const
{
    switch (m_kind) {
    case Kind::Anywhere:
        return true;
    case Kind::OnlyOverTls:
        return tlsActive;
    case Kind::Never:
        return false;
    }
    // Reached only by a value outside the enum, which refuses.
    return false;
}

}  // namespace net
