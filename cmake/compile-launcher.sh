#!/bin/sh
# Compiler launcher of every preset: the compiler through ccache when it is installed, with the cache's base
# folder set to this source tree, so that a clone or worktree in another folder hits the same cache entries
# (paths under the tree are hashed relative to it, and the working folder is left out of the hash).
command -v ccache >/dev/null 2>&1 || exec "$@"
CCACHE_BASEDIR=$(cd "$(dirname "$0")/.." && pwd -P)
CCACHE_NOHASHDIR=true
export CCACHE_BASEDIR CCACHE_NOHASHDIR
exec ccache "$@"
