<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AppIdentity</name>
    <message>
        <location filename="../AppIdentity.cpp" line="+29"/>
        <source>%1Version%2</source>
        <extracomment>The version label: %1 the build brand, %2 the version number.</extracomment>
        <translation>%1 Version %2</translation>
    </message>
</context>
<context>
    <name>CAboutDlg</name>
    <message>
        <location filename="../AboutDlg.h" line="+13"/>
        <source>About Update Tool</source>
        <translation>About Update Tool</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Updates and configures the K27 GPS radar unit over USB</source>
        <translation>Updates and configures the K27 GPS radar unit over USB</translation>
    </message>
    <message>
        <location filename="../AboutDlg.cpp" line="+46"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CConfigDialog</name>
    <message>
        <location filename="../ConfigDialog.cpp" line="+79"/>
        <source>APN</source>
        <translation>APN</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>User</source>
        <translation>User</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Psw</source>
        <translation>Password</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Please enter an integer.</source>
        <translation>Please enter an integer.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Please enter a GPS zone from -12 to 13.</source>
        <translation>Please enter a time zone from -12 to 13.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Please enter an hour from 0 to 23.</source>
        <translation>Please enter an hour from 0 to 23.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1              %2    Boot:%3     Program Version:%4</source>
        <extracomment>The settings dialog&apos;s caption: %1 &quot;Setting&quot;, %2 the unit&apos;s board name, %3 its boot version, %4 its program version.</extracomment>
        <translation>%1 – %2   Boot: %3   Program version: %4</translation>
    </message>
    <message>
        <location line="+64"/>
        <location line="+165"/>
        <source>Company</source>
        <translation>Operator</translation>
    </message>
    <message>
        <location line="-12"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>GPS zone</source>
        <translation>Time zone</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Daytime screen start time(3~10)</source>
        <translation>Daytime screen starts at (3~10)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Nighttime screen start time(15~23)</source>
        <translation>Night-time screen starts at (15~23)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>12 hours to make</source>
        <translation>12-hour clock</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Radar Frequency display</source>
        <translation>Radar frequency display</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Miles Per Hour</source>
        <translation>Miles per hour</translation>
    </message>
    <message>
        <location filename="../ConfigureUnit.cpp" line="+51"/>
        <source>Setting</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>CDialogProvince</name>
    <message>
        <location filename="../DialogProvince.cpp" line="+19"/>
        <source>省份选择</source>
        <translation>Choose Provinces</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>分省全部类型数据包，最多可自行勾选(%1)个省数据，超过无法升级，请在地图上勾选。已勾选(%2)省份。</source>
        <extracomment>%1 the most provinces that may be ticked (12), %2 how many are ticked.</extracomment>
        <translation>Per-province package of all data types: tick up to %1 provinces on the map. Ticked: %2.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>建议使用:分省全部类型数据包。</source>
        <translation>Recommended: per-province package.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>全国数据包测速照相类精简包(无生活安全提示数据类)</source>
        <translation>National slim package (speed cameras only)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>已经选择12个省份，分省数据包最多只能选择12个省份！请取消勾选省份后再选择。</source>
        <translation>12 provinces are already ticked, and a per-province package holds at most 12! Untick a province before ticking another.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>至少需选择一个省数据或者选择全国包！</source>
        <translation>Tick at least one province, or choose the national package!</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>只选择了%1个省份，最多可以选择12个省份，更好的体验建议选满12个省份，确定不选择直接更新？</source>
        <extracomment>%1 how many provinces are ticked.</extracomment>
        <translation>Only %1 provinces are ticked. Up to 12 can be chosen, and 12 give the best coverage. Update without ticking more?</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>最多只能选择12个省分更新！</source>
        <translation>At most 12 provinces can be updated!</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>北京</source>
        <translation>Beijing</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>上海</source>
        <translation>Shanghai</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>天津</source>
        <translation>Tianjin</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>重庆</source>
        <translation>Chongqing</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>黑龙江</source>
        <translation>Heilongjiang</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>吉林</source>
        <translation>Jilin</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>辽宁</source>
        <translation>Liaoning</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>内蒙古</source>
        <translation>Inner Mongolia</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>河北</source>
        <translation>Hebei</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>山西</source>
        <translation>Shanxi</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>陕西</source>
        <translation>Shaanxi</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>山东</source>
        <translation>Shandong</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>新疆</source>
        <translation>Xinjiang</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>西藏</source>
        <translation>Tibet</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>青海</source>
        <translation>Qinghai</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>甘肃</source>
        <translation>Gansu</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>宁夏</source>
        <translation>Ningxia</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>河南</source>
        <translation>Henan</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>江苏</source>
        <translation>Jiangsu</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>湖北</source>
        <translation>Hubei</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>浙江</source>
        <translation>Zhejiang</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>安徽</source>
        <translation>Anhui</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>福建</source>
        <translation>Fujian</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>江西</source>
        <translation>Jiangxi</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>湖南</source>
        <translation>Hunan</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>贵州</source>
        <translation>Guizhou</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>四川</source>
        <translation>Sichuan</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>广东</source>
        <translation>Guangdong</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>云南</source>
        <translation>Yunnan</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>广西</source>
        <translation>Guangxi</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>海南</source>
        <translation>Hainan</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>香港</source>
        <translation>Hong Kong</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>台湾</source>
        <translation>Taiwan</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>澳门</source>
        <translation>Macau</translation>
    </message>
</context>
<context>
    <name>CHistoryDialog</name>
    <message>
        <location filename="../HistoryDialog.h" line="+17"/>
        <source>History</source>
        <translation>History</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>csv File(*.csv)|*.csv|All File(*.*)|*.*||</source>
        <translation>CSV files (*.csv)|*.csv|All files (*.*)|*.*||</translation>
    </message>
    <message>
        <location filename="../HistoryDialog.cpp" line="+23"/>
        <source>Started (UTC)</source>
        <translation>Started (UTC)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Outcome</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Job</source>
        <translation>Job</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Serial</source>
        <translation>Serial</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Unit</source>
        <translation>Unit</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Board</source>
        <translation>Board</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Program before</source>
        <translation>Program before</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Program after</source>
        <translation>Program after</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>GPS date after</source>
        <translation>GPS date after</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Package</source>
        <translation>Package</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Provinces</source>
        <translation>Provinces</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Message</source>
        <translation>Message</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Advice</source>
        <translation>Advice</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Verify</source>
        <translation>Verify</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Duration (ms)</source>
        <translation>Duration (ms)</translation>
    </message>
    <message>
        <location line="+39"/>
        <source>Export CSV...</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <location line="+28"/>
        <source>The history could not be written: %1</source>
        <translation>The history could not be written: %1</translation>
    </message>
</context>
<context>
    <name>CTorvaneDlg</name>
    <message>
        <location filename="../TorvaneDlg.h" line="+89"/>
        <source>   No hardware connected!</source>
        <translation>   No hardware connected!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>   GPS Connecting...</source>
        <translation>   GPS connecting…</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>   GPS Connected</source>
        <translation>   GPS connected</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>   V:</source>
        <translation>   Version: </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Update the File</source>
        <translation>Update file</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Progress</source>
        <translation>Progress</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Open</source>
        <translation>Open</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Setting</source>
        <translation>Settings</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Already the newest version,Updated or Not?</source>
        <translation>The unit already has the newest version. Update anyway?</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit is being updated. If the tool closes now, the unit is left incomplete and must be updated again. Close anyway?</source>
        <translation>The unit is being updated. If the tool closes now, the unit is left incomplete and must be updated again. Close anyway?</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Last update not finished (%1): update it again</source>
        <translation>Last update not finished (%1): update it again</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Last update failed (%1): update it again</source>
        <translation>Last update failed (%1): update it again</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Last update did not read back the same (%1): update it again</source>
        <translation>Last update did not read back the same (%1): update it again</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Last update not finished: update it again</source>
        <translation>Last update not finished: update it again</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Update File(*.dkv)|*.dkv|All File(*.*)|*.*||</source>
        <translation>Update files (*.dkv)|*.dkv|All files (*.*)|*.*||</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>txt File(*.txt)|*.txt|All File(*.*)|*.*||</source>
        <translation>Text files (*.txt)|*.txt|All files (*.*)|*.*||</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>bin File(*.bin)|*.bin|All File(*.*)|*.*||</source>
        <translation>Binary files (*.bin)|*.bin|All files (*.*)|*.*||</translation>
    </message>
    <message>
        <location filename="../TorvaneDlg.cpp" line="+153"/>
        <source>Torvane banner</source>
        <translation>Torvane banner</translation>
    </message>
    <message>
        <location line="+1"/>
        <location line="+266"/>
        <source>Unit</source>
        <translation>Unit</translation>
    </message>
    <message>
        <location line="-265"/>
        <source>Unfinished update</source>
        <translation>Unfinished update</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Unit to work on</source>
        <translation>Unit to work on</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Several units are connected: choose the one to work on</source>
        <translation>Several units are connected: choose the one to work on</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Package and version check</source>
        <translation>Package and version check</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Choose a database package (.dkv) to write into the unit (Alt+O)</source>
        <translation>Choose a database package (.dkv) to write into the unit (Alt+O)</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Change the unit&apos;s settings (Alt+S)</source>
        <translation>Change the unit&apos;s settings (Alt+S)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Write the chosen package, or the newest one online, into the unit (Alt+U)</source>
        <translation>Write the chosen package, or the newest one online, into the unit (Alt+U)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Close the tool (Alt+C)</source>
        <translation>Close the tool (Alt+C)</translation>
    </message>
    <message>
        <location line="+225"/>
        <source>serial %1</source>
        <translation>serial %1</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>port %1, serial %2</source>
        <translation>port %1, serial %2</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>port %1, %2</source>
        <translation>port %1, %2</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Unit %1 of %2: %3</source>
        <translation>Unit %1 of %2: %3</translation>
    </message>
    <message>
        <location line="+31"/>
        <source>%1 at %2, data %3</source>
        <translation>%1 at %2, data %3</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 at %2, no data</source>
        <translation>%1 at %2, no data</translation>
    </message>
    <message>
        <location line="+130"/>
        <source>an update is running</source>
        <translation>an update is running</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>the path is empty or too long</source>
        <translation>the path is empty or too long</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>there is no such file</source>
        <translation>there is no such file</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>it is a folder</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>it is not a plain file</source>
        <translation>it is not a plain file</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>it is not a database package (.dkv)</source>
        <translation>it is not a database package (.dkv)</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>%1 cannot be chosen as the package: %2.</source>
        <translation>%1 cannot be chosen as the package: %2.</translation>
    </message>
    <message>
        <location line="+197"/>
        <source>done, the unit can be unplugged</source>
        <translation>done, the unit can be unplugged</translation>
    </message>
    <message>
        <location line="+69"/>
        <source>keep the unit connected</source>
        <translation>keep the unit connected</translation>
    </message>
    <message>
        <location line="+74"/>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <location line="+34"/>
        <source>no history is kept</source>
        <translation>no history is kept</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The history cannot be read: %1</source>
        <translation>The history cannot be read: %1</translation>
    </message>
    <message>
        <location line="+101"/>
        <source>%1 min %2 s</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>about %1 left</source>
        <translation>about %1 left</translation>
    </message>
</context>
<context>
    <name>EngineText</name>
    <message>
        <location filename="../ui/WindowText.cpp" line="+18"/>
        <source>Update Tool</source>
        <translation>Update Tool</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Tips</source>
        <translation>Notice</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Update Successfully!</source>
        <translation>Update successful!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Open update file failed!</source>
        <translation>Could not open the update file!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Can not Find Update File!</source>
        <translation>Cannot find the update file!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Update Failed!</source>
        <translation>Update failed!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Error!The gps data is too large!</source>
        <translation>Error! The GPS data is too large!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Error!No sound found!</source>
        <translation>Error! No voice data found!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Error! Please update by local file!</source>
        <translation>Error! Please update from a local file!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>updating</source>
        <translation>Updating</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Decompressing database…</source>
        <translation>Decompressing the database…</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>write voice data</source>
        <translation>writing voice data</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write radar mute data</source>
        <translation>writing radar mute data</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write update tool data</source>
        <translation>writing update tool data</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write oled data</source>
        <translation>writing screen data</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write gps data</source>
        <translation>writing GPS data</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write program data</source>
        <translation>writing program</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write boot data</source>
        <translation>writing boot image</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write client data</source>
        <translation>writing client data</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The package does not fit the unit&apos;s flash: choose fewer provinces, or use the package made for this unit.</source>
        <translation>The package does not fit the unit&apos;s flash: choose fewer provinces, or use the package made for this unit.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The package has no voice data for this unit: use the package made for this unit.</source>
        <translation>The package has no voice data for this unit: use the package made for this unit.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>The package lacks the GPS data this unit needs: use the package made for this unit.</source>
        <translation>The package lacks the GPS data this unit needs: use the package made for this unit.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The unit needs screen (oled) data that the package lacks: use the package made for this unit.</source>
        <translation>The unit needs screen (oled) data that the package lacks: use the package made for this unit.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The unit&apos;s setting block could not be written: check the cable and power, then update again.</source>
        <translation>The unit&apos;s setting block could not be written: check the cable and power, then update again.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>No program in the package fits the unit&apos;s board: use the package made for this unit.</source>
        <translation>No program in the package fits the unit&apos;s board: use the package made for this unit.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The package has no boot image for the unit: use the package made for this unit.</source>
        <translation>The package has no boot image for the unit: use the package made for this unit.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>The unit was disconnected or stopped answering while its boot image was written: connect it and update again.</source>
        <translation>The unit was disconnected or stopped answering while its boot image was written: connect it and update again.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit was disconnected or stopped answering while its program was written: connect it and update again.</source>
        <translation>The unit was disconnected or stopped answering while its program was written: connect it and update again.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit was disconnected or stopped answering while its voice data was written: connect it and update again.</source>
        <translation>The unit was disconnected or stopped answering while its voice data was written: connect it and update again.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit was disconnected or stopped answering while its radar-mute data was written: connect it and update again.</source>
        <translation>The unit was disconnected or stopped answering while its radar-mute data was written: connect it and update again.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit was disconnected or stopped answering while its update tool or screen data was written: connect it and update again.</source>
        <translation>The unit was disconnected or stopped answering while its update tool or screen data was written: connect it and update again.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit was disconnected or stopped answering while its GPS data was written: connect it and update again.</source>
        <translation>The unit was disconnected or stopped answering while its GPS data was written: connect it and update again.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit was disconnected or stopped answering while its client block was written: connect it and update again.</source>
        <translation>The unit was disconnected or stopped answering while its client block was written: connect it and update again.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>   No hardware connected!</source>
        <translation>No hardware connected!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Write Ok!</source>
        <translation>Written successfully!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Write Error!</source>
        <translation>Write error!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Load </source>
        <translation>Loading </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>out memory！</source>
        <translation>Out of memory! </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>read fail！</source>
        <translation>Read failed! </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>open file fail！</source>
        <translation>Cannot open the file! </translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Please start the machine to initialization parameter!!!!!</source>
        <translation>Please switch the unit on once so that it initialises its settings!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Please upgrade the current update tool!</source>
        <translation>Please upgrade this update tool!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Can not identify the radar type,will use the default configuration, are you sure continue?</source>
        <translation>Cannot identify the radar type; the default configuration will be used. Continue?</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Configuration success!</source>
        <translation>Configuration successful!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Configuration failed!
The settings record was not written to the unit.</source>
        <translation>Configuration failed!
The settings record was not written to the unit.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Configuration failed!
The main setting block was not written to the unit.</source>
        <translation>Configuration failed!
The main setting block was not written to the unit.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Configuration failed!
The unit&apos;s information could not be read again.</source>
        <translation>Configuration failed!
The unit&apos;s information could not be read again.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>APN设置出错！</source>
        <translation>Invalid APN!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>用户名出错！</source>
        <translation>Invalid user name!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>密码出错！</source>
        <translation>Invalid password!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>服务器出错！</source>
        <translation>Invalid server!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>端口出错！</source>
        <translation>Invalid port!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Others</source>
        <translation>Others</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Searching the database version now,please wait…</source>
        <translation>Searching for the database version, please wait…</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Access database failed,please updated by local file!</source>
        <translation>Cannot reach the database; please update from a local file!</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Laser</source>
        <translation>Laser</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Internet vesion:</source>
        <translation>Internet version: </translation>
    </message>
    <message>
        <location line="+73"/>
        <source>%1 Band%2</source>
        <extracomment>A radar band&apos;s label: %1 its name (X, Ku2, Ka1, Laser, MTR...), %2 its range in GHz or nothing.</extracomment>
        <translation>%1 Band%2</translation>
    </message>
</context>
<context>
    <name>ProgressText</name>
    <message>
        <location line="+5"/>
        <source>Updated percent</source>
        <translation>Updated </translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Speed</source>
        <translation>Speed </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Remaining time</source>
        <translation>Time left </translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Hour</source>
        <translation> h </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Minute</source>
        <translation> min </translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Second</source>
        <translation> s</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Updated</source>
        <translation>Updated</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Time</source>
        <translation>Time</translation>
    </message>
</context>
<context>
    <name>ProvincePrompt</name>
    <message>
        <location filename="../ProvincePrompt.cpp" line="+14"/>
        <source>进入省份选择界面（更新分省全部类型数据包）请选择‘是’；直接升级全国数据包测速照相类精简包(无生活安全提示数据类)请选择‘否’，建议选择‘是’！</source>
        <translation>To choose provinces for the per-province package of all data types, answer Yes; to update the national slim package (speed cameras only, without everyday safety hints) at once, answer No. Yes is recommended.</translation>
    </message>
</context>
</TS>
