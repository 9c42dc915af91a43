#pragma once
// The date-time attribute tables, apart from DatabaseTable.h because the
// time type's header is a heavy one.

#include <boost/date_time/posix_time/ptime.hpp>

#include "Base/Database/DatabaseTable.h"

// Time order with not-a-date-time first. The time type's own less-than is
// false both ways between not-a-date-time and any time, which would make the
// table's default value equal to every time stored after it.
template <>
struct NaturalLess<boost::posix_time::ptime> {
    bool operator()(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b) const
    {
        if (a.is_not_a_date_time()) return !b.is_not_a_date_time();
        if (b.is_not_a_date_time()) return false;
        return a < b;
    }
};

extern template class DatabaseTableIndexedMap<boost::posix_time::ptime>;
