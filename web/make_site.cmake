# Writes the installable site beside the single page:
#   cmake -DPAGE=teamcost.html -DSITE=site -DSOURCE=web/page -P make_site.cmake
# index.html is the page naming the manifest; the service worker's cache is named after the
# page's contents, so that a new page replaces the one kept.
file(REMOVE_RECURSE ${SITE})
file(MAKE_DIRECTORY ${SITE})
file(READ ${PAGE} html)
set(title "<title>teamcost</title>")
string(FIND "${html}" "${title}" at)
if(at LESS 0)
  message(FATAL_ERROR "make_site: ${PAGE} has no ${title} to put the manifest after")
endif()
string(REPLACE "${title}" "${title}\n<link rel=\"manifest\" href=\"manifest.webmanifest\">" html "${html}")
file(WRITE ${SITE}/index.html "${html}")
file(COPY ${SOURCE}/site/manifest.webmanifest ${SOURCE}/icons/icon.svg ${SOURCE}/icons/icon-192.png
     ${SOURCE}/icons/icon-512.png DESTINATION ${SITE})
set(version "")
foreach(file index.html manifest.webmanifest icon.svg icon-192.png icon-512.png)
  file(SHA256 ${SITE}/${file} hash)
  string(APPEND version ${hash})
endforeach()
string(SHA256 version "${version}")
string(SUBSTRING "${version}" 0 16 version)
file(READ ${SOURCE}/site/service-worker.js worker)
string(REPLACE "@TEAMCOST_VERSION@" "${version}" worker "${worker}")
file(WRITE ${SITE}/service-worker.js "${worker}")
