-- The seed of "DB.sqlite", the player's local database. The build turns this
-- file into the database that ships with the application; the program copies
-- it to the documents folder on first start and never creates or alters a
-- table itself.

-- Favourite stations, in display order (orderNumber is 1-based).
CREATE TABLE favorites (
    pk          INTEGER PRIMARY KEY,
    id          INTEGER,
    name        TEXT,
    slogan      TEXT,
    orderNumber INTEGER
);

-- Favourite songs. albumImage is a 57 x 57 JPEG thumbnail; ablumImageFlag
-- (spelled this way on purpose: the stores use this name) is 1 when it holds one.
CREATE TABLE FavoriteSongs (
    pk             INTEGER PRIMARY KEY,
    id             INTEGER,
    songName       TEXT,
    artist         TEXT,
    albumImage     BLOB,
    ablumImageFlag INTEGER DEFAULT 0,
    purchaseURL    TEXT,
    AMGID          TEXT,
    orderNumber    INTEGER,
    stationName    TEXT,
    stationID      INTEGER,
    bannerURL      TEXT,
    callsign       TEXT
);

-- Recently played stations; the newest has the highest pk.
CREATE TABLE history (
    pk     INTEGER PRIMARY KEY,
    id     INTEGER,
    name   TEXT,
    slogan TEXT
);

-- Recently played songs, oldest first by pk.
CREATE TABLE HistorySongs (
    pk             INTEGER PRIMARY KEY,
    id             INTEGER,
    songName       TEXT,
    artist         TEXT,
    albumImage     BLOB,
    ablumImageFlag INTEGER DEFAULT 0,
    purchaseURL    TEXT,
    AMGID          TEXT,
    stationName    TEXT,
    stationID      INTEGER,
    bannerURL      TEXT,
    callsign       TEXT
);

-- Skips in use per station: "<count>|<expiry>|<expiry>...".
CREATE TABLE skips (
    pk     INTEGER PRIMARY KEY,
    id     INTEGER,
    name   TEXT,
    slogan TEXT,
    skips  TEXT
);

-- The station the player opens by default (one meaningful row). StationId
-- comes first because the store reads the first column of "select *".
CREATE TABLE DefaultStation (
    StationId INTEGER,
    pk        INTEGER PRIMARY KEY
);

-- Coordinates of the cities the locals screen may list, looked up by the city
-- name with blanks and without its state.
CREATE TABLE CityGPS (
    pk       INTEGER PRIMARY KEY,
    cityName TEXT,
    lat      REAL,
    lon      REAL
);
CREATE INDEX CityGPS_cityName ON CityGPS (cityName);

INSERT INTO CityGPS (cityName, lat, lon) VALUES
    ('Albany', 42.6526, -73.7562),
    ('Albuquerque', 35.0844, -106.6504),
    ('Atlanta', 33.7490, -84.3880),
    ('Austin', 30.2672, -97.7431),
    ('Baltimore', 39.2904, -76.6122),
    ('Birmingham', 33.5186, -86.8104),
    ('Boise', 43.6150, -116.2023),
    ('Boston', 42.3601, -71.0589),
    ('Buffalo', 42.8864, -78.8784),
    ('Charlotte', 35.2271, -80.8431),
    ('Chicago', 41.8781, -87.6298),
    ('Cincinnati', 39.1031, -84.5120),
    ('Cleveland', 41.4993, -81.6944),
    ('Columbus', 39.9612, -82.9988),
    ('Dallas', 32.7767, -96.7970),
    ('Denver', 39.7392, -104.9903),
    ('Detroit', 42.3314, -83.0458),
    ('El Paso', 31.7619, -106.4850),
    ('Hartford', 41.7658, -72.6734),
    ('Honolulu', 21.3069, -157.8583),
    ('Houston', 29.7604, -95.3698),
    ('Indianapolis', 39.7684, -86.1581),
    ('Jacksonville', 30.3322, -81.6557),
    ('Kansas City', 39.0997, -94.5786),
    ('Las Vegas', 36.1699, -115.1398),
    ('Los Angeles', 34.0522, -118.2437),
    ('Louisville', 38.2527, -85.7585),
    ('Memphis', 35.1495, -90.0490),
    ('Miami', 25.7617, -80.1918),
    ('Milwaukee', 43.0389, -87.9065),
    ('Minneapolis', 44.9778, -93.2650),
    ('Nashville', 36.1627, -86.7816),
    ('New Orleans', 29.9511, -90.0715),
    ('New York', 40.7128, -74.0060),
    ('Oklahoma City', 35.4676, -97.5164),
    ('Omaha', 41.2565, -95.9345),
    ('Orlando', 28.5383, -81.3792),
    ('Philadelphia', 39.9526, -75.1652),
    ('Phoenix', 33.4484, -112.0740),
    ('Pittsburgh', 40.4406, -79.9959),
    ('Portland', 45.5152, -122.6784),
    ('Providence', 41.8240, -71.4128),
    ('Raleigh', 35.7796, -78.6382),
    ('Richmond', 37.5407, -77.4360),
    ('Sacramento', 38.5816, -121.4944),
    ('Salt Lake City', 40.7608, -111.8910),
    ('San Antonio', 29.4241, -98.4936),
    ('San Diego', 32.7157, -117.1611),
    ('San Francisco', 37.7749, -122.4194),
    ('San Jose', 37.3382, -121.8863),
    ('Seattle', 47.6062, -122.3321),
    ('St. Louis', 38.6270, -90.1994),
    ('Tampa', 27.9506, -82.4572),
    ('Tucson', 32.2226, -110.9747),
    ('Tulsa', 36.1540, -95.9928),
    ('Washington D.C.', 38.9072, -77.0369);
