/* Option parsing on top of getopt_long_only.
 *
 * State: the last call's table and the options it took (optGiven).
 */
#include "imagelib/pm.h"
#include "imagelib/startup.h"

#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

enum { MAX_OPTIONS = 64 };

/* getopt's values for the table's options (256 + entry, beyond every short
 * letter) and for the common ones. */
enum { TABLE_BASE = 256, COMMON_BASE = TABLE_BASE + MAX_OPTIONS };

namespace {

/* The last call's table and which of its options it took, for optGiven. */
const OptionEntry *lastTable;
unsigned char lastSeen[MAX_OPTIONS];

/* Whole decimal 32-bit number, optional sign, nothing else. */
int
parseInt32(const char *text, int32_t *value) {
    if (!text || !*text)
        return 0;
    char *end;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (errno || *end || v < INT32_MIN || v > INT32_MAX)
        return 0;
    *value = (int32_t)v;
    return 1;
}

/* When `arg` ("--na", "-na=v") is a prefix of two options or more: their
 * names ("--name, --nap or --nab"), else "". */
std::string
prefixOf(const char *arg, const struct option *longopts) {
    const char *p = arg + (arg[1] == '-' ? 2 : 1);
    const size_t len = strcspn(p, "=");
    std::vector<std::string> names;
    std::vector<int> seen; /* an option's short name is not another option */
    for (const struct option *o = longopts; o->name; ++o)
        if (len && strncmp(o->name, p, len) == 0 &&
            std::find(seen.begin(), seen.end(), o->val) == seen.end()) {
            names.push_back(std::string("--") + o->name);
            seen.push_back(o->val);
        }
    if (names.size() < 2)
        return "";
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

/* When the option getopt took at `longIndex` is a short form that an
 * older option keeps though others now share it (--d for --dpi beside
 * --dither): " (--d is --dpi; did you mean --dither=VALUE?)", naming the
 * other options it may have meant, with `value` where they take one;
 * else "". */
std::string
shortFormNote(const struct option *longopts, const OptionEntry *table, size_t tableCount,
              int longIndex, const char *value) {
    if (longIndex < (int)tableCount || !longopts[longIndex].name)
        return "";
    const struct option &alias = longopts[longIndex];
    const size_t len = strlen(alias.name);
    std::string meant, others;
    std::vector<int> seen{alias.val};
    for (const struct option *o = longopts; o->name; ++o) {
        if (o->val == alias.val && strlen(o->name) > len && meant.empty())
            meant = std::string("--") + o->name;
        if (strncmp(o->name, alias.name, len) != 0 || strlen(o->name) == len ||
            std::find(seen.begin(), seen.end(), o->val) != seen.end())
            continue;
        seen.push_back(o->val);
        /* an option that takes a number is meant only by a number */
        const bool number = o->val >= TABLE_BASE && o->val < TABLE_BASE + (int)tableCount &&
                            table[o->val - TABLE_BASE].type == OPT_INT;
        int32_t unused;
        if (value && o->has_arg && number && !parseInt32(value, &unused))
            continue;
        others += std::string(others.empty() ? "" : " or ") + "--" + o->name;
        if (o->has_arg && value)
            others += std::string("=") + value;
    }
    if (others.empty() || meant.empty())
        return "";
    return " (--" + std::string(alias.name) + " is " + meant + "; did you mean " + others + "?)";
}

/* The entry of `longopts` named exactly as `arg` ("--he=v4") is before
 * its '=', or -1. */
int
exactIndex(const char *arg, const struct option *longopts) {
    const char *p = arg + (arg[1] == '-' ? 2 : 1);
    const size_t len = strcspn(p, "=");
    for (int k = 0; longopts[k].name; ++k)
        if (strlen(longopts[k].name) == len && strncmp(longopts[k].name, p, len) == 0)
            return k;
    return -1;
}

} // namespace

void
optParseOptions2(int *argcP, char *argv[], OptParseSettings settings, uint32_t flags) {
    (void)flags;
    /* the table's names, their aliases, the common names */
    enum { MAX_ALIASES = 4 * MAX_OPTIONS };
    struct option longopts[MAX_OPTIONS + MAX_ALIASES + STARTUP_OPTIONS + 3];
    /* the short names of OPT_LETTER, OPT_STEM and OPT_PREFIXES */
    std::vector<std::string> aliases;
    char shortopts[2 * MAX_OPTIONS + 2];
    size_t n = 0, s = 0;

    /* A leading '-' hands every other argument back in its place (as the
     * value of option 1), so the order of options and arguments is free
     * whatever POSIXLY_CORRECT says: the command line alone configures the
     * program.  Then ':' makes getopt report a missing value as ':' and
     * keep quiet; we word every message ourselves. */
    shortopts[s++] = '-';
    shortopts[s++] = ':';
    for (const OptionEntry *e = settings.opt; e->type != OPT_END; ++e) {
        if (n == MAX_OPTIONS)
            pm_error("optParseOptions2: too many options in the table");
        const int hasArg = e->type == OPT_FLAG ? no_argument : required_argument;
        longopts[n].name = e->longName;
        longopts[n].has_arg = hasArg;
        longopts[n].flag = NULL;
        longopts[n].val = TABLE_BASE + (int)n;
        if (e->shortName) {
            shortopts[s++] = e->shortName;
            if (hasArg)
                shortopts[s++] = ':';
        }
        ++n;
    }
    /* The common options too, so that their prefixes (--he, --vers, --qui)
     * are resolved against every option, as the table's are; written out
     * whole, start-up has taken them already. */
    size_t all = n;
    std::vector<size_t> aliasOf; /* each alias's option */
    for (size_t k = 0; k < n; ++k) {
        const uint32_t f = settings.opt[k].flags;
        const std::string name = settings.opt[k].longName;
        /* the first letter, the name up to its first digit, its prefixes */
        if (f & OPT_LETTER)
            aliases.push_back(name.substr(0, 1));
        if (f & OPT_STEM)
            aliases.push_back(name.substr(0, strcspn(name.c_str(), "0123456789")));
        if (f & OPT_PREFIXES)
            for (size_t len = 2; len < name.size(); ++len)
                aliases.push_back(name.substr(0, len));
        aliasOf.resize(aliases.size(), k);
    }
    if (aliases.size() > MAX_ALIASES)
        pm_error("optParseOptions2: too many options in the table");
    for (size_t a = 0; a < aliases.size(); ++a) {
        longopts[all] = longopts[aliasOf[a]];
        longopts[all].name = aliases[a].c_str();
        ++all;
    }
    for (int k = 0; k < STARTUP_OPTIONS; ++k) {
        longopts[all].name = STARTUP_NAMES[k];
        longopts[all].has_arg = no_argument;
        longopts[all].flag = NULL;
        longopts[all].val = COMMON_BASE + k;
        ++all;
    }
    /* --h and --he stay --help's, as the manual and the README have long
     * shown them, beside --header */
    const struct option help = longopts[all - STARTUP_OPTIONS + STARTUP_HELP];
    for (const char *shortHelp : {"h", "he"}) {
        longopts[all] = help;
        longopts[all].name = shortHelp;
        ++all;
    }
    memset(&longopts[all], 0, sizeof(longopts[all]));
    shortopts[s] = '\0';

    /* The other arguments, in order; at most all of them.  A vector, so
     * that an error raised in a test, which unwinds, frees it too. */
    std::vector<char *> others((size_t)(*argcP > 0 ? *argcP : 1));
    int nOthers = 0;
    unsigned char seen[MAX_OPTIONS] = {0};

    opterr = 0;
    optind = 0; /* GNU getopt: a full restart, so repeated calls work */
    for (;;) {
        int longIndex = -1;
        int c = getopt_long_only(*argcP, argv, shortopts, longopts, &longIndex);
        if (c == -1)
            break;
        if (c == 1) {
            others[(size_t)nOthers++] = optarg;
            continue;
        }
        if (c == '?') {
            const char *arg = argv[optind - 1];
            if (optopt && optopt < TABLE_BASE) {
                const char letter[2] = {(char)optopt, '\0'};
                pm_error("unrecognized option '-%s'.  "
                         "Use --help to see the options",
                         pm_quoted(letter).c_str());
            }
            /* a short form of an option without a value, given one:
             * "--he=v4" is --help's --he */
            const int exact = exactIndex(arg, longopts);
            const char *eq = strchr(arg, '=');
            if (eq && exact >= 0 && !longopts[exact].has_arg) {
                const std::string note = shortFormNote(longopts, settings.opt, n, exact, eq + 1);
                if (!note.empty())
                    pm_error("option '%s' takes no value%s", pm_quoted(arg).c_str(), note.c_str());
            }
            const std::string names = prefixOf(arg, longopts);
            if (!names.empty())
                pm_error("option '%s' is ambiguous: it may be %s", pm_quoted(arg).c_str(),
                         names.c_str());
            pm_error("unrecognized option '%s'.  "
                     "Use --help to see the options",
                     pm_quoted(arg).c_str());
        }
        if (c == ':')
            pm_error("option '%s' needs a value%s", pm_quoted(argv[optind - 1]).c_str(),
                     shortFormNote(longopts, settings.opt, n, longIndex, NULL).c_str());

        if (c >= COMMON_BASE) {
            startup_take((StartupOption)(c - COMMON_BASE));
            continue;
        }
        const OptionEntry *e = NULL;
        if (c >= TABLE_BASE)
            e = &settings.opt[c - TABLE_BASE];
        else
            for (size_t k = 0; k < n; ++k)
                if (settings.opt[k].shortName == c)
                    e = &settings.opt[k];
        if (!e)
            pm_error("optParseOptions2: internal error!");

        if ((e->flags & OPT_ONCE) && seen[e - settings.opt])
            pm_error("option '--%s' may be given only once", e->longName);
        seen[e - settings.opt] = 1;
        if (e->type == OPT_FLAG)
            *(int32_t *)e->target = 1;
        else if (e->type == OPT_STRING)
            *(const char **)e->target = optarg;
        else if (!parseInt32(optarg, (int32_t *)e->target))
            pm_error("the value of option '--%s' must be a whole number, "
                     "not '%s'%s",
                     e->longName, pm_quoted(optarg).c_str(),
                     shortFormNote(longopts, settings.opt, n, longIndex, pm_quoted(optarg).c_str())
                         .c_str());
    }

    lastTable = settings.opt;
    memcpy(lastSeen, seen, sizeof lastSeen);

    /* Whatever follows "--" is an argument too. */
    for (int i = optind; i < *argcP; ++i)
        others[(size_t)nOthers++] = argv[i];
    int out = 1;
    for (int i = 0; i < nOthers; ++i)
        argv[out++] = others[(size_t)i];
    argv[out] = NULL;
    *argcP = out;
}

int
optGiven(const void *target) {
    for (const OptionEntry *e = lastTable; e && e->type != OPT_END; ++e)
        if (e->target == target && lastSeen[e - lastTable])
            return 1;
    return 0;
}
