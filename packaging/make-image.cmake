# Included by make-packages.cmake: the container image, the executable alone
# in an OCI image layout (image-spec 1.0) in BUILD_DIR/oci, and that layout as
# one archive in the release, which skopeo and podman read as oci-archive.
# Written here rather than by umoci, whose repack takes times and modes from
# the disk: every byte below follows from the executable and the release facts.

set(layout "${BUILD_DIR}/oci")
set(image "ahoj-${VERSION}-oci-linux-amd64.tar")
file(REMOVE_RECURSE "${layout}" "${work}/image")
file(MAKE_DIRECTORY "${layout}/blobs/sha256" "${work}/image/rootfs")
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

# A JSON string, quoted.
function(json_string text out)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Stores FILE as a blob; sets PREFIX_digest and PREFIX_size.
function(add_blob file prefix)
    file(SHA256 "${file}" sum)
    file(SIZE "${file}" size)
    file(COPY_FILE "${file}" "${layout}/blobs/sha256/${sum}")
    set(${prefix}_digest "sha256:${sum}" PARENT_SCOPE)
    set(${prefix}_size "${size}" PARENT_SCOPE)
endfunction()

function(deterministic_tar directory output)
    run(tar --create --format=gnu --sort=name "--mtime=@${SOURCE_DATE_EPOCH}" --owner=0
        --group=0 --numeric-owner --directory "${directory}" --file "${output}" ${ARGN})
endfunction()

# The one layer: the stripped executable at /ahoj, owned by root, mode 755.
file(COPY_FILE "${deb_root}/usr/bin/ahoj" "${work}/image/rootfs/ahoj")
normalise("${work}/image/rootfs")
file(CHMOD "${work}/image/rootfs/ahoj" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
deterministic_tar("${work}/image/rootfs" "${work}/image/layer.tar" ahoj)
file(SHA256 "${work}/image/layer.tar" diff_id)
run(gzip -9n -k "${work}/image/layer.tar")
add_blob("${work}/image/layer.tar.gz" layer)

json_string("${DESCRIPTION}" description)
set(annotations "{
    \"org.opencontainers.image.created\": \"${created}\",
    \"org.opencontainers.image.description\": ${description},
    \"org.opencontainers.image.title\": \"ahoj\",
    \"org.opencontainers.image.version\": \"${VERSION}\"
  }")
# It needs no privilege, so it runs as nobody:nogroup unless told otherwise.
file(WRITE "${work}/image/config.json" "{
  \"created\": \"${created}\",
  \"architecture\": \"amd64\",
  \"os\": \"linux\",
  \"config\": {
    \"User\": \"65534:65534\",
    \"Entrypoint\": [\"/ahoj\"],
    \"WorkingDir\": \"/\"
  },
  \"rootfs\": {
    \"type\": \"layers\",
    \"diff_ids\": [\"sha256:${diff_id}\"]
  },
  \"history\": [
    {\"created\": \"${created}\", \"created_by\": \"packaging/make-image.cmake: /ahoj\"}
  ]
}
")
add_blob("${work}/image/config.json" config)
file(WRITE "${work}/image/manifest.json" "{
  \"schemaVersion\": 2,
  \"mediaType\": \"application/vnd.oci.image.manifest.v1+json\",
  \"config\": {
    \"mediaType\": \"application/vnd.oci.image.config.v1+json\",
    \"digest\": \"${config_digest}\",
    \"size\": ${config_size}
  },
  \"layers\": [
    {
      \"mediaType\": \"application/vnd.oci.image.layer.v1.tar+gzip\",
      \"digest\": \"${layer_digest}\",
      \"size\": ${layer_size}
    }
  ],
  \"annotations\": ${annotations}
}
")
add_blob("${work}/image/manifest.json" manifest)
file(WRITE "${layout}/index.json" "{
  \"schemaVersion\": 2,
  \"mediaType\": \"application/vnd.oci.image.index.v1+json\",
  \"manifests\": [
    {
      \"mediaType\": \"application/vnd.oci.image.manifest.v1+json\",
      \"digest\": \"${manifest_digest}\",
      \"size\": ${manifest_size},
      \"platform\": {\"architecture\": \"amd64\", \"os\": \"linux\"},
      \"annotations\": {\"org.opencontainers.image.ref.name\": \"ahoj:${VERSION}\"}
    }
  ]
}
")
file(WRITE "${layout}/oci-layout" "{\"imageLayoutVersion\": \"1.0.0\"}\n")
file(WRITE "${BUILD_DIR}/oci.digest" "${manifest_digest}\n")
normalise("${layout}")
deterministic_tar("${layout}" "${RELEASE_DIR}/${image}" blobs index.json oci-layout)
