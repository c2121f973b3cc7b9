// The simulated guide's contents: genres, cities and stations.

#include "sim/GuideService.h"

namespace sim {

// The ids are the keys that the stations' genre lists below refer to. StationsByGenre refuses an
// id that is not in this table, so a station given a new genre id cannot be found by it until the
// genre is added here too. The table is built on the first call and then lives until the program
// ends, so the returned reference stays valid.
const std::vector<GuideGenre>& GuideService::Genres() {
    // In the guide's own order. The player moves 13451 and then 12243 to the
    // end of its list; here 12243 comes first.
    static const std::vector<GuideGenre> genres = {
        {12201, "Top 40 & Pop"}, {12243, "News & Talk"}, {12202, "Classic Rock"}, {12203, "Alternative"},
        {12204, "Country"},      {13451, "Holiday"},     {12205, "Hip Hop & R&B"}, {12206, "Jazz"},
        {12207, "Classical"},    {12208, "Oldies"},      {12209, "Latin"},         {12210, "Electronic"},
    };
    return genres;
}

// The names must match the city text in the station table character for character, because
// StationsByCity compares whole strings. "St. Louis" written without its full stop in either table
// would give an empty list for that city. The state is used only in the city list's answer; the
// stations do not carry it.
const std::vector<GuideCity>& GuideService::Cities() {
    // Cities of the seed database's CityGPS table; Austin is not in the
    // player's fixed table, so its position comes from the database.
    static const std::vector<GuideCity> cities = {
        {"Chicago", "IL"}, {"New York", "NY"}, {"Los Angeles", "CA"},
        {"Austin", "TX"},  {"St. Louis", "MO"}, {"Seattle", "WA"},
    };
    return cities;
}

// Handlers keep pointers into this table, which works because it is built once, never changed and
// never copied. Its order is also the order of stations in the lists and the site-id file, and so
// decides which page a station falls on.
const std::vector<GuideStation>& GuideService::Stations() {
    // Each row gives id, name, slogan, call sign, format, genre ids, city, the interactive flag
    // and the ariamediaID. Ids must be unique, since Station returns the first match and a second
    // one would never be found by id. Call signs must be unique too, because mounts, pictures and
    // banners are named by them. A station with two genres is listed under both: 1027 appears for
    // 12202 and for 12203. An empty city keeps a station out of the city lists, and an empty last
    // field leaves its element out of the station info.
    static const std::vector<GuideStation> stations = {
        {1001, "Hits 101", "Chicago's Hit Music Station", "WHTC", "Top 40", {12201}, "Chicago", false, "48101"},
        {1002, "The Loop", "Chicago's Classic Rock", "WLPR", "Classic Rock", {12202}, "Chicago", false, "48102"},
        {1003, "Lakeshore Jazz", "Smooth Jazz by the Lake", "WLSJ", "Smooth Jazz", {12206}, "Chicago", false, ""},
        {1004, "News Radio 780", "All News, All Day", "WNWR", "News", {12243}, "Chicago", false, "48104"},
        {1005, "Windy Country", "Today's Country, Chicago Style", "WWCY", "Country", {12204}, "Chicago", false, ""},
        {1006, "Z Hits", "New York's Number One Hit Station", "WZHT", "Top 40", {12201}, "New York", false, "48106"},
        {1007, "Classic Gold", "The Greatest Hits of All Time", "WCGD", "Oldies", {12208}, "New York", false, ""},
        {1008, "Hot Beats", "Where Hip Hop Lives", "WHBT", "Hip Hop", {12205}, "New York", false, "48108"},
        {1009, "Metro Classical", "The Classical Music Station", "WMCL", "Classical", {12207}, "New York", false, ""},
        {1010, "Talk 710", "Talk That Matters", "WTKN", "Talk", {12243}, "New York", false, "48110"},
        {1011, "Latino Mix", "Tu Musica, Tu Ciudad", "WLTM", "Latin Pop", {12209}, "New York", false, ""},
        {1012, "Canyon Alternative", "New Music from the Canyon", "KALT", "Alternative", {12203}, "Los Angeles",
         false, "48112"},
        {1013, "Sunset Hits", "L.A.'s Hit Music", "KSUN", "Top 40", {12201}, "Los Angeles", false, ""},
        {1014, "La Ola", "La Musica de Los Angeles", "KOLA", "Regional Mexican", {12209}, "Los Angeles", false,
         "48114"},
        {1015, "Pacific Jazz", "Jazz from the Coast", "KPJZ", "Jazz", {12206}, "Los Angeles", false, ""},
        {1016, "Beach Rock", "Classic Rock on the Coast", "KBRK", "Classic Rock", {12202}, "Los Angeles", false, ""},
        {1017, "Hill Country", "Austin's Country", "KHCY", "Country", {12204}, "Austin", false, "48117"},
        {1018, "Live Music Radio", "The Sound of Austin", "KLMR", "Alternative", {12203}, "Austin", false, ""},
        {1019, "Austin News", "Central Texas News and Talk", "KANT", "News Talk", {12243}, "Austin", false, ""},
        {1020, "Gateway Rock", "St. Louis Rocks", "KGWR", "Rock", {12202}, "St. Louis", false, "48120"},
        {1021, "River City Oldies", "The Hits You Grew Up With", "KRCO", "Oldies", {12208}, "St. Louis", false, ""},
        {1022, "Arch Country", "St. Louis' Country Station", "KACY", "Country", {12204}, "St. Louis", false, ""},
        {1023, "Emerald Alternative", "Seattle's New Music", "KEMA", "Alternative", {12203}, "Seattle", false,
         "48123"},
        {1024, "Sound Classical", "Classical for the Northwest", "KSCL", "Classical", {12207}, "Seattle", false, ""},
        {1025, "Rain City Electronic", "Beats Under the Clouds", "KRCE", "Electronic", {12210}, "Seattle", false,
         ""},
        // Stations of the guide that belong to no city, several of them interactive.
        {1026, "Pop Mix", "Your Hits, Your Way", "TPOP", "Pop", {12201}, "", true, "48126"},
        {1027, "Rock Mix", "Skip the Songs You Don't Love", "TRCK", "Rock", {12202, 12203}, "", true, ""},
        {1028, "Country Mix", "Country Made for You", "TCTY", "Country", {12204}, "", true, ""},
        {1029, "Jazz Lounge", "Late Night Jazz", "TJZL", "Jazz", {12206}, "", true, "48129"},
        {1030, "Dance Floor", "Non-Stop Dance", "TDNC", "Dance", {12210}, "", true, ""},
        {1031, "Holiday Favorites", "All the Holiday Classics", "THOL", "Holiday", {13451}, "", false, "48131"},
        {1032, "Christmas Jazz", "Holiday Jazz All Season", "TXJZ", "Holiday Jazz", {13451, 12206}, "", true, ""},
        {1033, "Snow Radio", "Winter Songs Around the Clock", "TSNW", "Holiday", {13451}, "", false, ""},
        {1034, "Throwback Jams", "R&B Classics", "TTBJ", "R&B", {12205, 12208}, "", true, ""},
        {1035, "Symphony Hall", "Great Orchestras", "TSYM", "Classical", {12207}, "", false, "48135"},
        {1036, "Reggaeton Now", "Lo Mejor del Reggaeton", "TRGN", "Reggaeton", {12209, 12205}, "", true, ""},
    };
    return stations;
}

// Searches the table from the start and returns null for an unknown id, which callers must check
// before use. The pointer refers to the table itself, so it stays valid and must not be deleted.
const GuideStation* GuideService::Station(unsigned id) {
    for (const auto& s : Stations())
        if (s.id == id) return &s;
    return nullptr;
}

}  // namespace sim
