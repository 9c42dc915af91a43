#pragma once
// The element and attribute names of the collection file, built once (the
// first time a collection file is read or written) and shared by its nodes.
// Names are compared case-sensitively; a name that occurs under several
// elements is one constant per element.

#include "libs/gp/String.h"

struct KxlNames {
    using S = const Hcy::GP::String;
    // The document and its top level.
    S kxl = u"KXL", version = u"VERSION", head = u"HEAD", company = u"COMPANY", program = u"PROGRAM";
    S musicFolders = u"MUSICFOLDERS", musicFolder = u"MUSICFOLDER", dir = u"DIR";
    S collection = u"COLLECTION", entries = u"ENTRIES";
    // A track's ENTRY.
    S entry = u"ENTRY", modifiedDate = u"MODIFIED_DATE", modifiedTime = u"MODIFIED_TIME", audioId = u"AUDIO_ID",
      title = u"TITLE", artist = u"ARTIST";
    S location = u"LOCATION", locationDir = u"DIR", file = u"FILE", volume = u"VOLUME", volumeId = u"VOLUMEID";
    S album = u"ALBUM", ofTracks = u"OF_TRACKS", track = u"TRACK", albumTitle = u"TITLE";
    S info = u"INFO", bitrate = u"BITRATE", genreId = u"GENRE_ID", genre = u"GENRE", label = u"LABEL",
      comment = u"COMMENT", keyLyrics = u"KEY_LYRICS", rating = u"RATING", remixer = u"REMIXER",
      producer = u"PRODUCER", coverArtId = u"COVERARTID", mix = u"MIX", catalogNo = u"CATALOG_NO", key = u"KEY",
      playCount = u"PLAYCOUNT", playTime = u"PLAYTIME", ranking = u"RANKING", importDate = u"IMPORT_DATE",
      lastPlayed = u"LAST_PLAYED", releaseDate = u"RELEASE_DATE", flags = u"FLAGS", fileSize = u"FILESIZE",
      lastPlayedTime = u"LASTPLAYEDTIME", beatportId = u"BEATPORT_ID", subgenre = u"SUBGENRE", color = u"COLOR",
      vinylTrack = u"VINYLTRACK", isrc = u"ISRC";
    S tempo = u"TEMPO", bpmTransient = u"BPM_TRANSIENTCOHERENCE", bpm = u"BPM", bpmQuality = u"BPM_QUALITY";
    S loudness = u"LOUDNESS", peakDb = u"PEAK_DB", perceivedDb = u"PERCEIVED_DB", analyzedDb = u"ANALYZED_DB";
    S loopInfo = u"LOOPINFO", originalTitle = u"ORIGINAL_TITLE", originalTrackId = u"ORIGINAL_TRACKID",
      originalLoopSize = u"ORIGINAL_LOOP_SIZE", originalLoopStart = u"ORIGINAL_LOOP_START",
      sampleTypeInfo = u"SAMPLE_TYPE_INFO";
    S cueV2 = u"CUE_V2";
    // The playlist tree.
    S playlists = u"PLAYLISTS", node = u"NODE", nodeType = u"TYPE", nodeName = u"NAME", subnodes = u"SUBNODES",
      count = u"COUNT";
    S playlist = u"PLAYLIST", listEntries = u"ENTRIES", listType = u"TYPE", listEntry = u"ENTRY";
    S primaryKey = u"PRIMARYKEY", keyType = u"TYPE", keyPath = u"KEY";
    S extendedData = u"EXTENDEDDATA", deck = u"DECK", duration = u"DURATION", extendedType = u"EXTENDEDTYPE",
      historyData = u"HistoryData", playedPublic = u"PLAYEDPUBLIC", startDate = u"STARTDATE",
      startTime = u"STARTTIME";
    S folderKind = u"FOLDER", playlistKind = u"PLAYLIST", trackKind = u"TRACK";
    // Read-only forms of older files.
    S mode = u"MODE", baseDir = u"BASE_DIR";
    S cue = u"CUE", point = u"POINT", pointLabel = u"LABEL", pointType = u"TYPE", pos = u"POS";
    S loops = u"LOOPS", loop = u"LOOP", loopStart = u"START", loopEnd = u"END", repeats = u"REPEATS";
};

// Any thread; built on first use.
const KxlNames& kxlNames();
