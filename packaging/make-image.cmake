# make_image(WORK DIR BUILD_DIR DIR RELEASE_DIR DIR VERSION V EXECUTABLE PATH
#            NOTICES_DIR DIR DESCRIPTION TEXT COMMIT TEXT VENDOR TEXT AUTHORS TEXT
#            TAR PATH GZIP PATH TAR_OPTIONS OPTION... IMAGE NAME)
# The container image, the executable and its
# notices in an OCI image layout (image-spec 1.0) in BUILD_DIR/oci, and that
# layout as one archive in the release, named IMAGE, which skopeo and podman read as
# oci-archive.
# Written here rather than by umoci, whose repack takes times and modes from
# the disk: every byte below follows from the executable and the release facts.

function(make_image)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "WORK;BUILD_DIR;RELEASE_DIR;VERSION;EXECUTABLE;NOTICES_DIR;DESCRIPTION;COMMIT;VENDOR;AUTHORS;TAR;GZIP;IMAGE" "TAR_OPTIONS")
    set(work "${arg_WORK}")
    set(BUILD_DIR "${arg_BUILD_DIR}")
    set(RELEASE_DIR "${arg_RELEASE_DIR}")
    set(VERSION "${arg_VERSION}")
    set(NOTICES_DIR "${arg_NOTICES_DIR}")
    set(DESCRIPTION "${arg_DESCRIPTION}")
    set(commit "${arg_COMMIT}")
    set(TAR "${arg_TAR}")
    set(GZIP "${arg_GZIP}")
    set(deterministic_tar ${arg_TAR_OPTIONS})

    set(layout "${BUILD_DIR}/oci")
    set(image "${arg_IMAGE}")
    file(REMOVE_RECURSE "${layout}" "${work}/image")
    file(MAKE_DIRECTORY "${layout}/blobs/sha256" "${work}/image/rootfs")
    string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

    # Stores FILE as a blob; sets PREFIX_digest and PREFIX_size.
    function(add_blob file prefix)
        file(SHA256 "${file}" sum)
        file(SIZE "${file}" size)
        file(COPY_FILE "${file}" "${layout}/blobs/sha256/${sum}")
        set(${prefix}_digest "sha256:${sum}" PARENT_SCOPE)
        set(${prefix}_size "${size}" PARENT_SCOPE)
    endfunction()

    function(deterministic_tar directory output)
        run("${TAR}" ${deterministic_tar} --directory "${directory}" --file "${output}" ${ARGN})
    endfunction()

    # The one layer: the stripped executable at /ahoj, owned by root, mode 755, and
    # beside it /copyright, the notices of the code it holds, with the licences'
    # texts in /LICENSES.
    file(COPY_FILE "${arg_EXECUTABLE}" "${work}/image/rootfs/ahoj")
    file(COPY_FILE "${NOTICES_DIR}/copyright" "${work}/image/rootfs/copyright")
    file(COPY "${NOTICES_DIR}/LICENSES" DESTINATION "${work}/image/rootfs")
    normalise("${work}/image/rootfs")
    file(CHMOD "${work}/image/rootfs/ahoj" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    deterministic_tar("${work}/image/rootfs" "${work}/image/layer.tar" ahoj copyright LICENSES)
    file(SHA256 "${work}/image/layer.tar" diff_id)
    run("${GZIP}" -9n -k "${work}/image/layer.tar")
    add_blob("${work}/image/layer.tar.gz" layer)

    # The same keys as the manifest's annotations and the configuration's
    # labels, which is where docker inspect, podman and registries look. No
    # source or url: the project names no address of its own, and an
    # address that no one serves would be worse than none.
    json_string("${DESCRIPTION}" description)
    json_string("${commit}" revision)
    json_string("${arg_VENDOR}" vendor)
    json_string("${arg_AUTHORS}" authors)
    set(annotations "{}")
    json_set(annotations "${authors}" org.opencontainers.image.authors)
    json_set(annotations "\"${created}\"" org.opencontainers.image.created)
    json_set(annotations "${description}" org.opencontainers.image.description)
    json_set(annotations "\"MIT\"" org.opencontainers.image.licenses)
    json_set(annotations "${revision}" org.opencontainers.image.revision)
    json_set(annotations "\"ahoj\"" org.opencontainers.image.title)
    json_set(annotations "${vendor}" org.opencontainers.image.vendor)
    json_set(annotations "\"${VERSION}\"" org.opencontainers.image.version)

    # It needs no privilege, so it runs as nobody:nogroup unless told otherwise.
    set(config "{}")
    json_set(config "\"${created}\"" created)
    json_set(config "\"amd64\"" architecture)
    json_set(config "\"linux\"" os)
    json_set(config "{\"User\": \"65534:65534\", \"Entrypoint\": [\"/ahoj\"], \"WorkingDir\": \"/\"}"
        config)
    json_set(config "${annotations}" config Labels)
    json_set(config "{\"type\": \"layers\", \"diff_ids\": [\"sha256:${diff_id}\"]}" rootfs)
    json_set(config "[{\"created\": \"${created}\", \"created_by\": \"packaging/make-image.cmake\"}]"
        history)
    file(WRITE "${work}/image/config.json" "${config}\n")
    add_blob("${work}/image/config.json" config)

    set(manifest "{}")
    json_set(manifest 2 schemaVersion)
    json_set(manifest "\"application/vnd.oci.image.manifest.v1+json\"" mediaType)
    json_set(manifest "{\"mediaType\": \"application/vnd.oci.image.config.v1+json\",
        \"digest\": \"${config_digest}\", \"size\": ${config_size}}" config)
    json_set(manifest "[{\"mediaType\": \"application/vnd.oci.image.layer.v1.tar+gzip\",
        \"digest\": \"${layer_digest}\", \"size\": ${layer_size}}]" layers)
    json_set(manifest "${annotations}" annotations)
    file(WRITE "${work}/image/manifest.json" "${manifest}\n")
    add_blob("${work}/image/manifest.json" manifest)

    set(index "{}")
    json_set(index 2 schemaVersion)
    json_set(index "\"application/vnd.oci.image.index.v1+json\"" mediaType)
    json_set(index "[{\"mediaType\": \"application/vnd.oci.image.manifest.v1+json\",
        \"digest\": \"${manifest_digest}\", \"size\": ${manifest_size},
        \"platform\": {\"architecture\": \"amd64\", \"os\": \"linux\"},
        \"annotations\": {\"org.opencontainers.image.ref.name\": \"ahoj:${VERSION}\"}}]" manifests)
    file(WRITE "${layout}/index.json" "${index}\n")
    file(WRITE "${layout}/oci-layout" "{\"imageLayoutVersion\": \"1.0.0\"}\n")
    file(WRITE "${BUILD_DIR}/oci.digest" "${manifest_digest}\n")
    normalise("${layout}")
    deterministic_tar("${layout}" "${RELEASE_DIR}/${image}" blobs index.json oci-layout)
endfunction()
