# The command line in a container: Debian slim with the package check-database
# alone (the command, its manual page; no window, no Qt), built from this
# repository. podman or docker:
#   podman build -t registry.example.org/check-database:1 -f Containerfile .
# The first stage builds both packages as the README's Installing section
# does; the image installs the command line's only, with the libraries it
# depends on (the MariaDB client library, SQLite, the C++ runtime).
FROM debian:bookworm AS build
RUN apt-get update \
 && apt-get install -y --no-install-recommends cmake g++ make pkg-config dpkg-dev file \
      qt6-base-dev libmariadb-dev libsqlite3-dev \
 && rm -rf /var/lib/apt/lists/*
COPY . /src
RUN cmake -S /src -B /build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
 && cmake --build /build -j"$(nproc)" \
 && cd /build && cpack -G DEB

FROM debian:bookworm-slim
COPY --from=build /build/check-database_*.deb /tmp/
RUN apt-get update \
 && apt-get install -y --no-install-recommends /tmp/check-database_*.deb \
 && rm -rf /var/lib/apt/lists/* /tmp/check-database_*.deb
# Not root; a fixed number, so that Kubernetes can tell (runAsNonRoot) and a
# volume can be given to it (fsGroup). The run history goes to
# $XDG_STATE_HOME/check-database/history.sqlite: mount a persistent volume at
# /var/lib/check-database to keep it from one run to the next.
RUN useradd --system --uid 10001 --user-group --home-dir /var/lib/check-database --create-home check-database
USER 10001
ENV XDG_STATE_HOME=/var/lib/check-database
CMD ["check-database", "--help"]
